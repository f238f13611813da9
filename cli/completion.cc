// quorel completion bash|zsh|fish: the shell scripts that complete quorel's command lines, and
// the hidden `quorel __complete WORD…` that they run on every Tab: it walks the command tree for
// the words typed so far and prints what may come next, one candidate a line, or ":files" when a
// file name is wanted. The logic is here once; each script only hands the words over.
//
// Also the hidden `quorel __manual [AREA]`, the text of the man pages: the areas, one a line
// with a tab and the description; or an area's help followed by that of each of its verbs
// (help2man turns it into quorel-AREA.1); and `quorel __manual --links`, the roff page
// quorel-links(7) of the link commands (LinkForm::manPage).
#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>

#include "cli/common.h"
#include "cli/mixer_client.h"
#include "core/commands/link_forms.h"
#include "mixer/control/protocol.h"
#include "mixer/status.h"

namespace quorel::cli {

namespace {

std::map<const CLI::Option*, std::vector<std::string>>& registry() {
  static std::map<const CLI::Option*, std::vector<std::string>> words;
  return words;
}

// The word as the shell passed it, without the quoting a user may have typed so far.
std::string unquoted(std::string_view word) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    if (quote) {
      if (c == quote) quote = 0;
      else out += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '\\' && i + 1 < word.size()) {
      out += word[++i];
    } else {
      out += c;
    }
  }
  return out;
}

bool takesFiles(const CLI::Option* option) {
  if (option->get_positional()) {
    const std::string name = option->get_name();
    return name == "IN" || name == "OUT" || name == "FILE" || name == "LOG";
  }
  const std::string type = option->get_type_name();
  return type == "FILE" || type == "PATH";
}

const CLI::App* subcommandNamed(const CLI::App& app, const std::string& name) {
  const auto found =
      app.get_subcommands([&](const CLI::App* a) { return !a->get_group().empty() && a->get_name() == name; });
  return found.empty() ? nullptr : found.front();
}

// The names the running mixer lists of one kind ("@applications": ids and names, "@outputs":
// descriptions and node names, "@profiles", "@corrections": the imported headphone corrections),
// asked with a short timeout; nothing, silently, when no mixer answers.
std::vector<std::string> liveNames(std::string_view kind) {
  auto client = MixerClient::fromEnvironment();
  if (!client) return {};
  auto answer = controlRequest(client->socket(), ControlProtocol::statusRequest(), std::chrono::milliseconds(500));
  if (!answer) return {};
  auto value = json::parse(*answer);
  if (!value || !value->is_object() || !value->contains("status")) return {};
  auto status = json::Node((*value)["status"], "status").read<MixerStatus>();
  if (!status) return {};
  std::vector<std::string> out;
  auto add = [&](const std::string& name) {
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  };
  if (kind == "@applications") {
    for (const auto& a : status->applications) add(a.id);
    for (const auto& a : status->applications) add(a.name);
  } else if (kind == "@outputs") {
    for (const auto& d : status->outputs) {
      if (d.own) continue;
      add(d.description);
      add(d.name);
    }
  } else if (kind == "@profiles") {
    for (const auto& p : status->profiles) add(p);
  } else if (kind == "@corrections" && status->corrections) {
    for (const auto& c : *status->corrections) add(c.name);
  }
  return out;
}

// The values of `option` that start with `prefix`, or ":files".
std::vector<std::string> valuesOf(const CLI::Option* option, const std::string& prefix) {
  std::vector<std::string> out;
  const auto it = registry().find(option);
  if (it == registry().end()) {
    if (takesFiles(option)) out.emplace_back(":files");
    return out;
  }
  for (const auto& word : it->second) {
    if (word.starts_with('@')) {
      for (auto& name : liveNames(word))
        if (name.starts_with(prefix)) out.push_back(std::move(name));
    } else if (word.starts_with(prefix)) {
      out.push_back(word);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> completions(const CLI::App& root, std::vector<std::string> words) {
  if (words.empty()) words.emplace_back();
  const std::string current = unquoted(words.back());
  const CLI::App* app = &root;
  const CLI::Option* pending = nullptr;  // an option whose value comes next
  std::size_t positionals = 0;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string word = unquoted(words[i]);
    if (pending) {
      pending = nullptr;
    } else if (word.starts_with("-")) {
      const CLI::Option* option = word.find('=') == std::string::npos ? app->get_option_no_throw(word) : nullptr;
      if (option && option->get_type_size() != 0) pending = option;
    } else if (const CLI::App* sub = subcommandNamed(*app, word)) {
      app = sub;
      positionals = 0;
    } else {
      ++positionals;
    }
  }
  if (pending) return valuesOf(pending, current);

  std::vector<std::string> out;
  if (current.starts_with("-")) {
    for (const CLI::Option* option : app->get_options()) {
      for (const auto& name : option->get_lnames())
        if (("--" + name).starts_with(current)) out.push_back("--" + name);
    }
    return out;
  }
  // An area's verbs come first, then what its own arguments take (`quorel eq presets|APP`).
  if (positionals == 0) {
    for (const CLI::App* sub : app->get_subcommands([](const CLI::App* a) { return !a->get_group().empty(); }))
      if (sub->get_name().starts_with(current)) out.push_back(sub->get_name());
  }
  std::size_t index = 0;
  for (const CLI::Option* option : app->get_options([](const CLI::Option* o) { return o->get_positional(); })) {
    // A list argument takes every word from here on.
    if (index == positionals || (index < positionals && option->get_expected_max() > 1)) {
      auto values = valuesOf(option, current);
      if (out.empty()) return values;
      for (auto& v : values)
        if (v != ":files") out.push_back(std::move(v));
      return out;
    }
    ++index;
  }
  return out;
}

CLI::Option* completeWith(CLI::Option* option, std::vector<std::string> words) {
  registry()[option] = std::move(words);
  return option;
}

namespace {

constexpr std::string_view kBash = R"script(# bash completion for quorel                                  -*- shell-script -*-
_quorel() {
  local cur=${COMP_WORDS[COMP_CWORD]} line
  local -a out
  mapfile -t out < <(quorel __complete "${COMP_WORDS[@]:1:COMP_CWORD}" 2>/dev/null)
  COMPREPLY=()
  if [[ ${out[0]} == ":files" ]]; then
    compopt -o filenames
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    return
  fi
  for line in "${out[@]}"; do COMPREPLY+=("$(printf '%q' "$line")"); done
}
complete -F _quorel quorel
)script";

constexpr std::string_view kZsh = R"script(#compdef quorel
# zsh completion for quorel
local -a out
out=("${(@f)$(quorel __complete "${(@)words[2,CURRENT]}" 2>/dev/null)}")
if [[ $out[1] == ":files" ]]; then
  _files
else
  compadd -- "${(@)out:#}"
fi
)script";

constexpr std::string_view kFish = R"script(# fish completion for quorel
function __quorel_complete
    set -l words (commandline -opc) (commandline -ct)
    set -l out (quorel __complete $words[2..-1] 2>/dev/null)
    if test "$out[1]" = ":files"
        __fish_complete_path (commandline -ct)
    else
        printf '%s\n' $out
    end
end
complete -c quorel -f -a '(__quorel_complete)'
)script";

}  // namespace

void addCompletionCommands(CLI::App& app, Context& context) {
  auto shell = std::make_shared<std::string>();
  auto* completion = app.add_subcommand("completion", "Print the shell script that completes quorel's command lines");
  choices(completion->add_option("SHELL", *shell, "bash, zsh or fish")->required(), {"bash", "zsh", "fish"});
  completion->footer(
      "Installed by 'cmake --install' as share/bash-completion/completions/quorel,\n"
      "share/zsh/vendor-completions/_quorel and share/fish/vendor_completions.d/quorel.fish. To try one\n"
      "in the running shell: source <(quorel completion bash). The scripts ask 'quorel __complete' for\n"
      "the candidates, so they always match the installed tool.");
  completion->callback([shell] {
    std::cout << (*shell == "bash" ? kBash : *shell == "zsh" ? kZsh : kFish);
  });

  auto area = std::make_shared<std::string>();
  auto* manual = app.add_subcommand("__manual", "")->group("");  // hidden
  manual->add_option("AREA", *area);
  auto links = std::make_shared<bool>(false);
  manual->add_flag("--links", *links);
  manual->callback([area, links, &app] {
    if (*links) {
      std::cout << LinkForm::manPage(QUOREL_VERSION);
      return;
    }
    const auto visible = [](const CLI::App* a) { return !a->get_group().empty(); };
    if (area->empty()) {
      for (const CLI::App* sub : app.get_subcommands(visible))
        std::cout << sub->get_name() << '\t' << sub->get_description() << '\n';
      return;
    }
    const auto found = app.get_subcommands([&](const CLI::App* a) { return visible(a) && a->get_name() == *area; });
    if (found.empty()) return;
    // Depth first: the area's help, then each verb's as a section headed by its usage line.
    const std::function<void(const CLI::App*, const std::string&)> print = [&](const CLI::App* command,
                                                                            const std::string& path) {
      std::string help = command->help(path.substr(0, path.rfind(' ')));
      if (command != found.front()) {
        // "Description\nUsage: quorel a b [OPTIONS] X\n…" becomes "quorel a b [OPTIONS] X:\nDescription\n…"
        const auto first = help.find('\n'), second = help.find('\n', first + 1);
        const std::string usageLine = help.substr(first + 1, second - first - 1);
        help = usageLine.substr(usageLine.find(": ") + 2) + ":\n  " + help.substr(0, first + 1) + help.substr(second + 1);
      }
      std::cout << help << '\n';
      for (const CLI::App* sub : command->get_subcommands(visible)) print(sub, path + " " + sub->get_name());
    };
    print(found.front(), "quorel " + *area);
  });

  auto* complete = app.add_subcommand("__complete", "")->group("");  // hidden
  complete->prefix_command();
  complete->set_help_flag();  // "--help" is one of the words to complete
  complete->callback([complete, &app, &context] {
    for (const auto& candidate : completions(app, complete->remaining())) std::cout << candidate << '\n';
    context.status = success;
  });
}

}  // namespace quorel::cli
