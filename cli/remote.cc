// quorel remote token | parse [FILE|-] | command [FILE|-]
#include <iostream>

#include "cli/common.h"
#include "core/json/base64.h"
#include "core/json/json.h"
#include "core/remote/remote_api.h"
#include "core/text/text.h"

namespace quorel::cli {

namespace {

// The request as one JSON object: method, path, query, the body as base64 and, when the body is
// UTF-8, also as text.
json::Value requestJSON(const Request& request) {
  // The object `o` writes its fields into `out`, which is why `out` can be returned directly.
  json::Value out;
  json::Object o(out);
  o.field("method", request.method).field("path", request.path).field("query", request.query);
  // A body can hold arbitrary bytes, which a JSON string cannot carry, so the base64 field is
  // present for every request, with an empty body too.
  o.field("body", base64::encode(request.body));
  // The readable copy is an extra. For a body with invalid UTF-8 the field is left out altogether,
  // so a reader can tell that case from an empty text.
  if (text::isValidUTF8(request.body)) o.field("text", request.body);
  return out;
}

}  // namespace

// Each subcommand's callback prints its result to standard output, or else stores the status from
// fail() in `context` and returns. The option values are shared objects, since the callbacks run
// after this function has ended; `context` itself is held by reference.
void addRemoteCommands(CLI::App& app, Context& context) {
  auto* area = app.add_subcommand("remote", "The HTTP remote-control interface: access tokens, requests, command bodies");
  // Without this, a bare "quorel remote" would be accepted and do nothing.
  area->require_subcommand(1);

  auto* token = area->add_subcommand("token", "Print a new access token (10 characters of a-z without i, l, o and 2-9)");
  token->footer("Store it as remoteToken in the configuration. Treat it like a password.");
  token->callback([] { std::cout << RemoteAPI::newToken() << '\n'; });

  struct Options {
    std::string file = "-";
    bool pretty = false;
  };
  // Held by both the option bindings' target and the callback's capture, so the strings the parser
  // writes are still there when the callback reads them.
  auto parseOptions = std::make_shared<Options>();
  auto* parse = area->add_subcommand("parse", "Read the raw bytes of one HTTP request and print it as JSON");
  parse->add_option("FILE", parseOptions->file, "the request bytes, or - for standard input (the default)");
  parse->add_flag("--pretty", parseOptions->pretty, "indent the output");
  parse->footer(
      "Prints {\"method\", \"path\", \"query\": {name: value}, \"body\": base64 of the body bytes, and\n"
      "\"text\": the body as text when it is UTF-8}. Lines must end in CR LF (e.g. printf 'GET / HTTP/1.1\\r\\n\\r\\n').\n"
      "An incomplete or malformed request: a message, exit status 1.");
  parse->callback([parseOptions, &context] {
    auto bytes = readInput(parseOptions->file);
    // An unreadable source and an invalid request are reported separately; the first carries the
    // message of readInput, the second explains what a complete request needs.
    if (!bytes) {
      context.status = fail("remote parse", bytes.error());
      return;
    }
    auto request = RemoteAPI::parse(*bytes);
    if (!request) {
      context.status = fail("remote parse", inputName(parseOptions->file) +
                                                ": not a complete request (it needs a request line of at least two "
                                                "words, a blank line (CR LF CR LF) after the head, and as many body "
                                                "bytes as Content-Length announces; a Content-Length that is "
                                                "negative or does not fit 64 bits, or two that differ, make it "
                                                "malformed)");
      return;
    }
    printJSON(requestJSON(*request), parseOptions->pretty);
  });

  // Starts as "-", so leaving out FILE reads standard input.
  auto commandFile = std::make_shared<std::string>("-");
  auto* command = area->add_subcommand("command", "Read a command body and print its link command as 'quorel link' does");
  command->add_option("FILE", *commandFile, "the body, or - for standard input (the default)");
  command->footer(
      "A body is a JSON object whose \"link\" is a link without \"quorel://\", e.g. {\"link\":\"mute?app=com.x\"}.\n"
      "Prints {\"command\": case, then its payload}. No command: a message, exit status 1.");
  command->callback([commandFile, &context] {
    auto bytes = readInput(*commandFile);
    if (!bytes) {
      context.status = fail("remote command", bytes.error());
      return;
    }
    // Only the body is expected here, not a whole HTTP request: the bytes go to the command parser
    // without passing through RemoteAPI::parse.
    auto link = RemoteAPI::command(*bytes);
    if (!link) {
      context.status = fail("remote command", inputName(*commandFile) +
                                                  ": no command (the body must be a JSON object whose \"link\" text "
                                                  "names a command after \"quorel://\")");
      return;
    }
    std::cout << link->toJSON() << '\n';
  });
}

}  // namespace quorel::cli
