// quorel eq presets
// quorel headphones list | show NAME | guess DEVICE
// quorel correction parse FILE|- [--name NAME]
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>

#include "cli/common.h"
#include "core/audio/biquad.h"
#include "core/audio/headphone_correction.h"
#include "core/audio/headphones.h"
#include "core/json/json.h"

namespace quorel::cli {

namespace {

std::string number(float value) {
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

void addEq(CLI::App& app) {
  auto* area = app.add_subcommand("eq", "The ten-band equaliser");
  area->require_subcommand(1);
  auto json = std::make_shared<bool>(false);
  auto pretty = std::make_shared<bool>(false);
  auto* presets = area->add_subcommand("presets", "List the built-in equaliser presets");
  presets->add_flag("--json", *json, "print a JSON array of {\"name\", \"gains\"}");
  presets->add_flag("--pretty", *pretty, "indent the JSON output");
  std::string bands;
  for (float f : EQ::frequencies) bands += (bands.empty() ? "" : " ") + number(f);
  presets->footer("One preset per line: its name, a tab, and the gains in dB of the bands at " + bands + " Hz.");
  presets->callback([json, pretty] {
    if (*json) {
      json::Value out = json::Value::array();
      for (const auto& p : EQ::presets) {
        const std::vector<float> gains(p.gains.begin(), p.gains.end());
        json::Object(out.emplace_back()).field("name", std::string(p.name)).field("gains", gains);
      }
      printJSON(out, *pretty);
      return;
    }
    for (const auto& p : EQ::presets) {
      std::cout << p.name << '\t';
      for (std::size_t i = 0; i < p.gains.size(); ++i) std::cout << (i ? " " : "") << number(p.gains[i]);
      std::cout << '\n';
    }
  });
}

void addHeadphones(CLI::App& app, Context& context) {
  auto* area = app.add_subcommand("headphones", "The built-in table of measured headphone corrections");
  area->require_subcommand(1);

  struct Options {
    bool json = false;
    bool pretty = false;
    std::string name;
    std::string device;
  };
  auto options = std::make_shared<Options>();

  auto* list = area->add_subcommand("list", "List the models in table order, one per line");
  list->add_flag("--json", options->json, "print a JSON array of {\"name\", \"source\"}");
  list->add_flag("--pretty", options->pretty, "indent the JSON output");
  list->callback([options] {
    if (options->json) {
      json::Value out = json::Value::array();
      for (const auto& e : Headphones::all)
        json::Object(out.emplace_back()).field("name", std::string(e.name)).field("source", std::string(e.source));
      printJSON(out, options->pretty);
      return;
    }
    for (const auto& name : Headphones::names) std::cout << name << '\n';
  });

  auto* show = area->add_subcommand("show", "Print a model's correction as parametric-equaliser text");
  completeWith(show->add_option("NAME", options->name, "the model's name as listed, in any case, e.g. 'Sennheiser HD 600'")
                   ->required(),
               {Headphones::names.begin(), Headphones::names.end()});
  show->add_flag("--json", options->json, "print the parsed correction as JSON {\"name\", \"preamp\", \"filters\"}");
  show->add_flag("--pretty", options->pretty, "indent the JSON output");
  show->footer(
      "An unknown name: a message with the nearest names, exit status 1. A model without a measured\n"
      "correction is marked: a comment line \"# unmeasured: …\" before its text (or \"unmeasured\": true\n"
      "in the JSON), and a warning that it applies nothing.");
  show->callback([options, &context] {
    const std::string what = "headphones show";
    std::vector<std::string_view> guessed;
    if (auto guess = Headphones::guess(options->name)) guessed.push_back(*guess);
    const auto name = lookUpName("model", options->name, Headphones::names, guessed);
    if (!name) {
      context.status = fail(what, name.error() + "; 'quorel headphones list' shows the models");
      return;
    }
    const auto it = std::find_if(Headphones::all.begin(), Headphones::all.end(),
                                 [&](const auto& e) { return e.name == *name; });
    const bool unmeasured = it->source == Headphones::unmeasured;
    if (unmeasured) {
      warn(what, std::string(it->name) + " is unmeasured: its correction is neutral (every gain 0 dB), so "
                                          "choosing it applies no correction");
    }
    if (!options->json) {
      if (unmeasured) std::cout << "# unmeasured: no correction is applied\n";
      std::cout << it->text << '\n';
      return;
    }
    const auto correction = Headphones::correction(it->name);
    if (!correction) {
      context.status = fail(what, "the entry's text holds no usable filter line");
      return;
    }
    json::Value out;
    json::Codec<HeadphoneCorrection>::write(out, *correction);
    if (unmeasured) out["unmeasured"] = true;
    printJSON(out, options->pretty);
  });

  auto* guess = area->add_subcommand("guess", "Guess the headphone model from an output device's name");
  guess->add_option("DEVICE", options->device, "the output device's name, e.g. 'Ada's AirPods Pro'")->required();
  guess->footer(
      "Matches the whole model name, or the name without its maker when that has at least 4 characters,\n"
      "ignoring case; the longest matching name wins. No match: a message, exit status 1.");
  guess->callback([options, &context] {
    if (auto name = Headphones::guess(options->device)) {
      std::cout << *name << '\n';
      return;
    }
    context.status = fail("headphones guess", "no model matches \"" + options->device + "\"");
  });
}

void addCorrection(CLI::App& app, Context& context) {
  auto* area = app.add_subcommand("correction", "Headphone corrections in parametric-equaliser text");
  area->require_subcommand(1);

  struct Options {
    std::string file;
    std::optional<std::string> name;
    bool pretty = false;
  };
  auto options = std::make_shared<Options>();
  auto* parse = area->add_subcommand("parse", "Read parametric-equaliser text and print the correction as JSON");
  parse->add_option("FILE", options->file, "the text file, or - for standard input")->required();
  parse->add_option("--name", options->name, "the correction's name (default: the file's stem, or \"Custom\" for -)")
      ->type_name("NAME");
  parse->add_flag("--pretty", options->pretty, "indent the output");
  parse->footer(
      "Reads lines such as\n"
      "  Preamp: -5.6 dB\n"
      "  Filter 1: ON LSC Fc 105 Hz Gain -2.7 dB Q 0.70\n"
      "and prints {\"name\", \"preamp\", \"filters\": [{\"kind\", \"frequency\", \"gain\", \"q\"}]} with at most\n"
      "12 filters. Other lines are ignored, each with a warning on standard error that says why (as\n"
      "are the filters beyond the twelfth). A text without a usable filter line: a message, exit\n"
      "status 1.");
  parse->callback([options, &context] {
    const std::string what = "correction parse";
    auto bytes = readInput(options->file);
    if (!bytes) {
      context.status = fail(what, bytes.error());
      return;
    }
    const std::string input = inputName(options->file);
    std::string name = options->name ? *options->name
                       : options->file == "-" ? "Custom"
                                              : std::filesystem::path(options->file).stem().string();
    HeadphoneCorrection::ParseNotes notes;
    auto correction = HeadphoneCorrection::parse(name, *bytes, notes);
    warnParseNotes(what, input, notes);
    if (!correction) {
      context.status = fail(what, input +
                                      ": no usable filter line (expected lines such as "
                                      "\"Filter 1: ON PK Fc 1000 Hz Gain -3.0 dB Q 1.41\")");
      return;
    }
    if (auto why = correction->nonFinite()) {
      context.status = fail(what, input + ": " + *why + ", which the JSON form cannot hold");
      return;
    }
    std::cout << correction->encode(options->pretty) << '\n';
  });
}

}  // namespace

void addAudioCommands(CLI::App& app, Context& context) {
  addEq(app);
  addHeadphones(app, context);
  addCorrection(app, context);
}

}  // namespace quorel::cli
