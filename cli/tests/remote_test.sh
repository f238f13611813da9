#!/usr/bin/env bash
# quorel remote token, parse and command.
QUOREL=$1
source "$(dirname "$0")/lib.sh"

# token: 10 characters of the token alphabet, new each time.
t1=$("$QUOREL" remote token)
t2=$("$QUOREL" remote token)
expect "token shape" 0 "ok" -- sh -c "printf '%s' '$t1' | grep -qxE '[a-hjkmnp-z2-9]{10}' && echo ok"
expect "tokens differ" 0 "ok" -- sh -c "[ '$t1' != '$t2' ] && echo ok"

# parse: from a file and from standard input; body as base64 and, when UTF-8, as text.
printf 'POST /command?token=ab%%2Bc&x=1&x=2&flag HTTP/1.1\r\nContent-Type: application/json\r\ncontent-length: 21\r\n\r\n{"link":"mute?app=x"}extra' > "$tmp/post.http"
want='{"method":"POST","path":"/command","query":{"flag":"","token":"ab+c","x":"2"},"body":"eyJsaW5rIjoibXV0ZT9hcHA9eCJ9","text":"{\"link\":\"mute?app=x\"}"}'
expect "parse file" 0 "$want" -- "$QUOREL" remote parse "$tmp/post.http"
expect "parse stdin default" 0 "$want" -- sh -c "\"$QUOREL\" remote parse < \"$tmp/post.http\""
expect "parse stdin dash" 0 "$want" -- sh -c "\"$QUOREL\" remote parse - < \"$tmp/post.http\""
printf 'PUT /a%%20b HTTP/1.1\r\nContent-Length: 2\r\n\r\n\377\000' > "$tmp/binary.http"
expect "parse binary body has no text" 0 '{"method":"PUT","path":"/a b","query":{},"body":"/wA="}' -- \
  "$QUOREL" remote parse "$tmp/binary.http"
printf 'GET /state HTTP/1.1\r\n\r\n' > "$tmp/get.http"
expect "parse pretty" 0 $'{\n  "method": "GET",\n  "path": "/state",\n  "query": {},\n  "body": "",\n  "text": ""\n}' -- \
  "$QUOREL" remote parse --pretty "$tmp/get.http"
printf 'POST /c HTTP/1.1\r\nContent-Length: 5\r\n\r\nabc' > "$tmp/short.http"
expect "parse incomplete body" 1 "" -- "$QUOREL" remote parse "$tmp/short.http"
expect_err "parse incomplete message" "quorel: remote parse: $tmp/short.http: not a complete request"
printf 'GET /state HTTP/1.1\n\n' > "$tmp/lf.http"
expect "parse bare LF" 1 "" -- "$QUOREL" remote parse "$tmp/lf.http"
printf 'GET\r\n\r\n' > "$tmp/oneword.http"
expect "parse one word" 1 "" -- sh -c "\"$QUOREL\" remote parse < \"$tmp/oneword.http\""
expect_err "parse stdin named" "quorel: remote parse: standard input: not a complete request"
expect "parse missing file" 1 "" -- "$QUOREL" remote parse "$tmp/none.http"
expect_err "parse missing message" "No such file or directory"

# command: prints what quorel link prints for "quorel://" + link.
printf '{"token":"x","link":"volume?app=com.apple.Music&value=250"}' > "$tmp/body.json"
expect "command file" 0 "$("$QUOREL" link 'quorel://volume?app=com.apple.Music&value=250')" -- \
  "$QUOREL" remote command "$tmp/body.json"
expect "command stdin" 0 '{"command":"mute","app":"x","state":true}' -- \
  sh -c "printf '{\"link\":\"mute?app=x\"}' | \"$QUOREL\" remote command -"
for body in '' 'mute?app=x' '["mic"]' '{}' '{"link":5}' '{"link":"a b"}' '{"link":"reboot"}' \
            '{"link":"mute"}\000{"junk' '{"link":"mute:abc?app=x"}'; do
  expect "command none: $body" 1 "" -- sh -c "printf '%b' '$body' | \"$QUOREL\" remote command"
  expect_err "command none message: $body" "quorel: remote command: standard input: no command"
done

# Lengths that do not fit, or disagree, make the request malformed; equal ones are one length.
for length in 'Content-Length: 18446744073709551616' 'Content-Length: 9223372036854775808' \
              'Content-Length: 2\r\nContent-Length: 3'; do
  expect "parse malformed length: $length" 1 "" -- sh -c "printf 'POST /c HTTP/1.1\\r\\n$length\\r\\n\\r\\nabc' | \"$QUOREL\" remote parse"
  expect_err "parse malformed length message: $length" "or two that differ, make it malformed"
done
expect "parse equal lengths" 0 '{"method":"POST","path":"/c","query":{},"body":"YWI=","text":"ab"}' -- \
  sh -c "printf 'POST /c HTTP/1.1\\r\\nContent-Length: 2\\r\\nContent-Length: 2\\r\\n\\r\\nabc' | \"$QUOREL\" remote parse"
expect "parse target not RFC 3986" 0 '{"method":"GET","path":"/","query":{},"body":"","text":""}' -- \
  sh -c "printf 'GET :80abc?q=1 HTTP/1.1\\r\\n\\r\\n' | \"$QUOREL\" remote parse"

expect "remote needs a verb" 2 "" -- "$QUOREL" remote
expect "token takes no file" 2 "" -- "$QUOREL" remote token extra
finish
