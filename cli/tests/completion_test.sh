#!/usr/bin/env bash
# quorel completion and the candidates it asks `quorel __complete` for; the installed scripts
# and man pages.
QUOREL=$1
source "$(dirname "$0")/lib.sh"
mkdir "$tmp/bin"
ln -s "$(realpath "$QUOREL")" "$tmp/bin/quorel"
export PATH="$tmp/bin:$PATH"

# The candidates: the words typed after "quorel", the last one being completed.
while IFS='|' read -r name words want; do
  eval "set -- $words"
  expect "candidates: $name" 0 "$want" -- sh -c '"$0" __complete "$@" | paste -sd,' "$QUOREL" "$@"
done <<'ROWS'
areas|''|link,state,remote,eq,headphones,correction,config,hearing,bridge,process,widget,mixer,open,key,panel,volume,mute,unmute,toggle-mute,output,default-output,mute-all,mic,sleep,quiet,profile,mono,auto-level,spike-guard,balance,rule,ducking,completion
an area begun|hea|headphones,hearing
verbs|headphones ''|list,show,guess
nested verbs|bridge manifest ''|chromium,firefox
options|process in.wav out.wav --b|--balance,--block
options of a verb|headphones list -|--help,--json,--pretty
an option's values|process in.wav out.wav --eq Bass|Bass boost,Bass cut
values after other options|process --volume 80 in.wav out.wav --headphone 'Sennheiser HD 6'|Sennheiser HD 600,Sennheiser HD 650,Sennheiser HD 6XX
a value typed with a backslash|headphones show Sony\ WH-1000XM|Sony WH-1000XM4,Sony WH-1000XM5,Sony WH-1000XM6
closed choices|widget render --family ''|small,medium,large
a file argument|process ''|:files
a file option|process in.wav out.wav --correction ''|:files
a value with nothing to offer|process in.wav out.wav --volume ''|
no more arguments|process in.wav out.wav ''|
the shells|completion ''|bash,zsh,fish
an area's verbs and its values|hearing ''|report,on,off
verbs of the profiles|profile ''|apply,save,delete,rename,list
choices of a command|quiet ''|on,off,auto
presets of eq|eq Firefox --preset Bass|Bass boost,Bass cut
ROWS

# bash: the script's function, as bash-completion calls it.
bash_complete() {
  bash -c 'source <(quorel completion bash); COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _quorel 2>/dev/null
           printf "%s\n" "${COMPREPLY[@]}"' _ "$@" | paste -sd,
}
: > "$tmp/take.wav"
expect "bash: areas" 0 "headphones,hearing" -- bash_complete quorel hea
expect "bash: names with spaces are escaped" 0 'Sennheiser\ HD\ 600,Sennheiser\ HD\ 650,Sennheiser\ HD\ 6XX' -- \
  bash_complete quorel headphones show "Sennheiser HD 6"
expect "bash: files" 0 "$tmp/take.wav" -- bash_complete quorel process "$tmp/tak"

if command -v fish > /dev/null; then
  expect "fish: verbs" 0 "show" -- fish -c 'quorel completion fish | source; complete -C "quorel headphones sh"'
  expect "fish: presets" 0 "Bass boost,Bass cut" -- \
    sh -c "fish -c 'quorel completion fish | source; complete -C \"quorel process a b --eq Bass\"' | paste -sd,"
else
  echo "skipped: fish is not installed"
fi
if command -v zsh > /dev/null; then
  quorel completion zsh > "$tmp/_quorel"
  expect "zsh: the script reads" 0 "" -- zsh -n "$tmp/_quorel"
else
  echo "skipped: zsh is not installed"
fi

# cmake --install puts the scripts and man pages where the shells and man look.
build=$(dirname "$(realpath "$QUOREL")")
cmake --install "$build" --prefix "$tmp/prefix" > /dev/null
for file in share/bash-completion/completions/quorel share/zsh/site-functions/_quorel \
  share/fish/vendor_completions.d/quorel.fish share/man/man1/quorel.1 share/man/man1/quorel-process.1 \
  share/man/man7/quorel-links.7 share/man/man5/quorel-config.5; do
  expect "installed: $file" 0 "yes" -- sh -c "[ -s '$tmp/prefix/$file' ] && echo yes"
done
expect "man page of an area has a section a verb" 0 3 -- grep -c '^\.SS "quorel headphones ' "$tmp/prefix/share/man/man1/quorel-headphones.1"
finish
