// quorel process IN OUT [options]: runs one stream processor over an audio file (the files in
// cli/sound_file.h, libsoxr for --rate, the progress line in cli/progress.h).
//
// The file is read and written in chunks of about 64 Ki frames (one system call each way), while
// the processor still runs in --block slices, since its meters and automatic level depend on the
// buffer size.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <expected>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/common.h"
#include "cli/progress.h"
#include "cli/resampler.h"
#include "cli/sound_file.h"
#include "core/audio/eq.h"
#include "core/audio/headphone_correction.h"
#include "core/audio/headphones.h"
#include "core/audio/processor.h"
#include "core/config/app_settings.h"
#include "core/json/json.h"

namespace quorel::cli {

namespace {

// Passed to fail and warn as the name of the command that is speaking.
constexpr std::string_view kCommand = "process";
// Frames per read and write, rounded up to whole blocks.
constexpr std::size_t kChunkFrames = 65536;
// A block larger than kChunkFrames makes the chunk exactly one block, so this limit also bounds
// the size of the planar buffers that processFile allocates at the start.
constexpr std::int64_t kMaxBlock = std::int64_t{1} << 20;
constexpr std::int64_t kMinRate = 1000, kMaxRate = 768000;

// Derives from SoundFiles so that the same object can be passed to openInput, openOutput,
// readFrames and writeFrames. Volume and rate are optional because their absence has its own
// meaning: the processor's default gain and the input's own rate.
struct Options : SoundFiles {
  std::string eq, systemEQ, headphone, correctionFile;
  std::optional<std::int64_t> volume, rate;
  float balance = 0;
  bool mono = false, autoLevel = false, spikeGuard = false, stats = false, pretty = false;
  std::int64_t block = 512;
};

// For mistakes in the options themselves. Errors from the audio files go through failed(), which
// takes the exit status from the error instead.
int usageError(const std::string& why) { return fail(kCommand, why, usage); }

// What the options ask of the processor, read before any file is touched so that a mistyped
// option fails first.
struct Chain {
  // An empty optional means that the matching setter of the processor is not called at all, which
  // leaves its default in place.
  Processor::Settings settings;
  std::optional<std::vector<float>> eq, systemEQ;
  std::optional<HeadphoneCorrection> correction;
};

// Equaliser gains from a preset name (any case) or a list "g1,…,g10" of dB values within the
// equaliser's range (EQ::parseGains); the error says why the text is neither.
std::expected<std::vector<float>, std::string> equaliserGains(const std::string& text) {
  // Built on the first call and then kept. The views point into EQ::presets, so no name is copied.
  static const auto names = [] {
    std::array<std::string_view, EQ::presets.size()> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = EQ::presets[i].name;
    return out;
  }();
  // The preset lookup comes first, and its error is kept because the message further down may need
  // it if the text turns out not to be a list either.
  const auto preset = lookUpName("preset", text, names);
  if (preset) {
    const auto gains = *EQ::preset(*preset);
    return std::vector<float>(gains.begin(), gains.end());
  }
  auto gains = EQ::parseGains(text);
  if (gains) return std::move(*gains);
  // The text did parse as numbers but broke another rule of the list, so the parser's own message
  // is the most exact one. Only text that is not numeric goes on to the choice between the two
  // messages below.
  if (gains.error().kind != EQ::GainsError::Kind::notANumber) return std::unexpected(std::move(gains.error().message));
  // Words name a preset; numbers a list.
  const bool looksLikeList = text.find_first_of("0123456789") != std::string::npos;
  // Any digit counts as an attempt at a list. "Bas boost" has none, so the user sees the lookup
  // error and the preset names; "3,x" has one, so the message speaks of both forms.
  if (!looksLikeList) return std::unexpected(preset.error() + "; the presets are " + alternatives(names));
  return std::unexpected("\"" + text + "\" is neither a preset nor a list of up to " + std::to_string(EQ::bandCount) +
                         " gains in dB separated by commas");
}

// The error value is an exit status whose message has already been printed, so run() returns it
// without reporting anything more.
std::expected<Chain, int> readChain(const Options& o) {
  Chain chain;
  if (o.volume) chain.settings.gain = AppSettings::gain(*o.volume);
  chain.settings.balance = o.balance;
  chain.settings.mono = o.mono;
  chain.settings.autoLevel = o.autoLevel;
  chain.settings.spikeGuard = o.spikeGuard;
  // The tuples hold pointers, so the copies made by the loop still read from `o` and write into
  // `chain`. Both equalisers follow the same rules and differ only in the prefix of their error
  // message.
  for (auto [text, gains, option] : {std::tuple{&o.eq, &chain.eq, "--eq: "},
                                     std::tuple{&o.systemEQ, &chain.systemEQ, "--system-eq: "}}) {
    // Empty text stands for an option that was not given, and the optional then stays empty.
    if (text->empty()) continue;
    auto read = equaliserGains(*text);
    if (!read) return std::unexpected(usageError(option + read.error()));
    *gains = std::move(*read);
  }
  if (!o.headphone.empty()) {
    std::vector<std::string_view> guessed;
    if (auto guess = Headphones::guess(o.headphone)) guessed.push_back(*guess);
    const auto model = lookUpName("model", o.headphone, Headphones::names, guessed);
    if (!model) return std::unexpected(usageError("--headphone: " + model.error() + "; 'quorel headphones list' shows the models"));
    // An unmeasured model is a warning and not an error: the run goes on and the exit status is
    // unaffected.
    if (Headphones::source(*model) == Headphones::unmeasured) {
      warn(kCommand, "--headphone: " + std::string(*model) +
                         " is unmeasured: its correction is neutral, so no correction is applied");
    }
    chain.correction = Headphones::correction(*model);
  }
  // This assignment would replace a correction chosen by --headphone, but addProcessCommands
  // declares the two options mutually exclusive, so at most one of these branches runs.
  if (!o.correctionFile.empty()) {
    auto text = readInput(o.correctionFile);
    if (!text) return std::unexpected(fail(kCommand, text.error()));
    HeadphoneCorrection::ParseNotes notes;
    chain.correction =
        HeadphoneCorrection::parse(std::filesystem::path(o.correctionFile).stem().string(), *text, notes);
    // The notes are reported before the result is checked, so they also appear when no filter
    // could be used and the command fails.
    warnParseNotes(std::string(kCommand) + ": --correction", inputName(o.correctionFile), notes);
    if (!chain.correction) {
      return std::unexpected(fail(kCommand, inputName(o.correctionFile) +
                                                ": no usable filter line (e.g. 'Filter 1: ON PK Fc 100 Hz Gain -3 dB Q 1')"));
    }
  }
  return chain;
}

// What --stats reports: the frames, the largest peaks, the smallest limiter gain and the samples
// written beyond full scale.
struct Stats {
  // The starting values are neutral for the folding done in processFile: 0 for the maxima and 1, a
  // limiter that does nothing, for the minimum.
  sf_count_t frames = 0;
  float peakLeft = 0, peakRight = 0, reduction = 1;
  std::size_t clipped = 0;
};

// Runs the whole input through a processor set up from `chain`, in --block slices, into the
// output, resampling first when the rates differ.
std::expected<Stats, SoundFileError> processFile(const Options& o, const Chain& chain, Input& in, Output& out) {
  // Resampling happens before processing, so the processor is built for the output's rate and not
  // for the input's.
  const int rate = out.info.samplerate;
  Processor processor(static_cast<double>(rate));
  processor.settings = chain.settings;
  if (chain.eq) processor.setEQ(*chain.eq);
  if (chain.systemEQ) processor.setSystemEQ(*chain.systemEQ);
  if (chain.correction) processor.setCorrection(chain.correction);

  const auto block = static_cast<std::size_t>(o.block);
  // Rounds up to a multiple of the block so that slices stay whole across chunk borders and only
  // the very last one can be short. A block of 512 gives 65536 frames (128 blocks); a block of
  // 1000 gives 66 blocks, 66000 frames.
  const std::size_t chunk = (kChunkFrames + block - 1) / block * block;
  std::optional<Resampler> resampler;
  if (rate != in.info.samplerate) {
    auto created = Resampler::create(in.info.samplerate, rate, in.info.channels);
    if (!created) return std::unexpected(SoundFileError{"cannot resample: " + created.error(), noResult});
    resampler = std::move(*created);
  }

  // Frames at the output rate wait in `left` and `right` until a chunk is full.
  std::vector<float> left(chunk), right(chunk), inLeft, inRight;
  // Declared outside the loop so that the read and write calls reuse their memory from chunk to
  // chunk.
  std::vector<std::byte> inBytes, outBytes;
  std::vector<float> inInterleaved, outInterleaved;
  std::size_t filled = 0;
  Stats stats;
  // A frame count of zero, or one near the top of the type's range, is treated as unknown.
  // Progress then gets a total of 0 and shows the audio time done instead of a bar.
  const bool knownLength = in.info.frames > 0 && in.info.frames < SF_COUNT_MAX / 2;
  // Inputs of known length get a line only when they last more than five seconds, e.g. more than
  // 240000 frames at 48000 Hz. The total is in input frames, and `consumed` below counts the same
  // unit.
  Progress progress(knownLength ? in.info.frames : 0, in.info.samplerate,
                    ::isatty(STDERR_FILENO) &&
                        (!knownLength || in.info.frames > 5 * static_cast<sf_count_t>(in.info.samplerate)));
  sf_count_t consumed = 0;

  // Processes the first `frames` waiting frames in place, then writes them with one call. Meters
  // are read after each slice and folded into `stats`, so a peak in an early slice is not lost to
  // a quieter later one.
  const auto emit = [&](std::size_t frames) -> std::expected<void, SoundFileError> {
    for (std::size_t at = 0; at < frames; at += block) {
      // Shorter than a block only for the end of the stream: 1300 frames with a block of 512 run
      // as 512, 512 and 276.
      const std::size_t n = std::min(block, frames - at);
      processor.process(left.data() + at, right.data() + at, static_cast<std::int64_t>(n));
      stats.peakLeft = std::max(stats.peakLeft, processor.peakLeft());
      stats.peakRight = std::max(stats.peakRight, processor.peakRight());
      stats.reduction = std::min(stats.reduction, processor.reduction());
    }
    stats.frames += static_cast<sf_count_t>(frames);
    auto clipped = writeFrames(o, out, outBytes, outInterleaved, left.data(), right.data(), frames);
    if (!clipped) return std::unexpected(std::move(clipped.error()));
    stats.clipped += *clipped;
    return {};
  };
  // Writes the whole chunks waiting, or at the end everything.
  const auto drain = [&](bool end) -> std::expected<void, SoundFileError> {
    // With a chunk of 65536 and 150000 frames waiting, 131072 are written and 18928 stay for the
    // next round.
    const std::size_t ready = end ? filled : filled / chunk * chunk;
    if (ready == 0) return {};
    if (auto written = emit(ready); !written) return written;
    // Moves the unprocessed rest to the front. The ranges may overlap, which std::copy allows here
    // because the destination begins before the source.
    std::copy(left.begin() + static_cast<std::ptrdiff_t>(ready), left.begin() + static_cast<std::ptrdiff_t>(filled), left.begin());
    std::copy(right.begin() + static_cast<std::ptrdiff_t>(ready), right.begin() + static_cast<std::ptrdiff_t>(filled), right.begin());
    filled -= ready;
    return {};
  };
  // One chunk of input can yield more than one chunk of output: 65536 frames going from 44100 to
  // 96000 Hz become roughly 142700. The buffers therefore grow on demand, and emit fetches their
  // data pointers afresh on each call.
  const Resampler::Sink append = [&](const float* l, const float* r, std::size_t n) {
    if (left.size() < filled + n) left.resize(filled + n), right.resize(filled + n);
    std::copy(l, l + n, left.begin() + static_cast<std::ptrdiff_t>(filled));
    std::copy(r, r + n, right.begin() + static_cast<std::ptrdiff_t>(filled));
    filled += n;
  };

  while (true) {
    std::size_t got = 0;
    if (!resampler) {
      // Reads straight behind the waiting frames. drain leaves fewer than a chunk waiting, so the
      // request is at least one frame; a request for none would return 0 and be mistaken for the
      // end of the input.
      auto read = readFrames(o, in, inBytes, inInterleaved, left.data() + filled, right.data() + filled, chunk - filled);
      if (!read) return std::unexpected(read.error());
      got = *read;
      filled += got;
    } else {
      // Input frames need buffers of their own here, because `left` and `right` hold frames at the
      // output rate.
      inLeft.resize(chunk), inRight.resize(chunk);
      auto read = readFrames(o, in, inBytes, inInterleaved, inLeft.data(), inRight.data(), chunk);
      if (!read) return std::unexpected(read.error());
      got = *read;
      // A read of nothing means the input has ended, so the filter's remaining frames are
      // collected now, before drain(true) writes the last of the buffers.
      auto pushed = got > 0 ? resampler->push(inLeft.data(), inRight.data(), got, append) : resampler->flush(append);
      if (!pushed) return std::unexpected(SoundFileError{"cannot resample: " + pushed.error(), noResult});
    }
    consumed += static_cast<sf_count_t>(got);
    // A short read does not end the loop; the next one returns 0, and that round writes everything
    // still waiting, including a final partial block.
    if (auto drained = drain(got == 0); !drained) return std::unexpected(drained.error());
    progress.update(consumed, stats.clipped);
    if (got == 0) break;
  }
  progress.done();
  return stats;
}

// Called after the output has been committed, so the figures describe a finished file.
void printStats(const Options& o, const Stats& stats, int sampleRate) {
  json::Value v;
  json::Object(v)
      .field("frames", stats.frames)
      .field("sampleRate", sampleRate)
      .field("peakLeft", stats.peakLeft)
      .field("peakRight", stats.peakRight)
      .field("reduction", stats.reduction)
      .field("clipped", static_cast<std::int64_t>(stats.clipped));
  // Standard output carries the audio when OUT is -.
  (o.out == "-" ? std::cerr : std::cout) << json::dump(v, o.pretty) << '\n';
}

// The status was chosen where the error arose: `usage` for a request that cannot be met,
// `noResult` for a failure while reading, converting or writing.
int failed(const SoundFileError& error) { return fail(kCommand, error.message, error.status); }

// The steps depend on their order: options are checked before files are opened, and the input is
// opened first because the output takes its channel count and default format from it. Each early
// return skips commitOutput, so a failed run does not put its file in place as OUT.
int run(const Options& o) {
  const auto chain = readChain(o);
  if (!chain) return chain.error();
  auto in = openInput(o);
  if (!in) return failed(in.error());
  // The range check on --rate keeps the value well within an int.
  const int rate = o.rate ? static_cast<int>(*o.rate) : in->info.samplerate;
  auto out = openOutput(o, in->info, rate);
  if (!out) return failed(out.error());
  const auto stats = processFile(o, *chain, *in, *out);
  if (!stats) return failed(stats.error());
  if (auto committed = commitOutput(o, *out); !committed) return failed(committed.error());
  if (o.stats) printStats(o, *stats, rate);
  return success;
}

}  // namespace

// The option values live in a shared object because the parser fills them in after this function
// has returned. The callback holds a reference to it as well, while `context` is captured by
// reference and must outlive the parsing.
void addProcessCommands(CLI::App& app, Context& context) {
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("process", "Run the stream processor over an audio file");
  cmd->add_option("IN", o->in,
                  "input audio file (WAV, FLAC, Ogg, AIFF and the other formats libsndfile reads), or - for "
                  "standard input")
      ->required();
  cmd->add_option("OUT", o->out,
                  "output audio file, or - for standard output; its extension (or --format) may ask for another "
                  "format")
      ->required();
  std::vector<std::string> presets, models(Headphones::names.begin(), Headphones::names.end());
  for (const auto& preset : EQ::presets) presets.emplace_back(preset.name);
  completeWith(cmd->add_option("--eq", o->eq,
                               "stream equaliser: a preset (e.g. 'Bass boost', any case) or g1,…,g10 in dB from -12 to 12")
                   ->type_name("PRESET|GAINS"),
               presets);
  completeWith(cmd->add_option("--system-eq", o->systemEQ, "system equaliser: a preset or g1,…,g10 in dB from -12 to 12")
                   ->type_name("PRESET|GAINS"),
               presets);
  // The pointer is kept so that --correction can name this option as one it excludes.
  auto* headphone = completeWith(cmd->add_option("--headphone", o->headphone,
                                                 "headphone correction of a built-in model (any case; 'quorel headphones list')")
                                     ->type_name("MODEL"),
                                 models);
  cmd->add_option("--correction", o->correctionFile, "headphone correction from a parametric-equaliser text file")
      ->type_name("FILE")
      ->excludes(headphone);
  cmd->add_option("--volume", o->volume, "volume in percent, 0 to 200 (100 is unity; gain = (percent/100)²)")
      ->type_name("PERCENT")
      ->check(integerIn(0, 200));
  cmd->add_option("--balance", o->balance, "balance from -1 (left) to 1 (right)")->type_name("B")->check(numberIn(-1, 1));
  cmd->add_flag("--mono", o->mono, "fold both channels to their average");
  cmd->add_flag("--auto-level", o->autoLevel, "automatic level control");
  cmd->add_flag("--spike-guard", o->spikeGuard, "limiter ceiling follows the long-term level");
  // The lower limit of 1 matters: processFile divides by the block size and steps its slice loop
  // by it, so 0 would break both.
  cmd->add_option("--block", o->block, "frames per processor buffer, 1 to " + std::to_string(kMaxBlock) + " (default 512)")
      ->type_name("FRAMES")
      ->check(integerIn(1, kMaxBlock));
  cmd->add_option("--rate", o->rate,
                  "resample to this rate in Hz, " + std::to_string(kMinRate) + " to " + std::to_string(kMaxRate) +
                      " (libsoxr, very high quality); the processor then runs at it")
      ->type_name("HZ")
      ->check(integerIn(kMinRate, kMaxRate));
  cmd->add_option("--format", o->format, "the output's container, ahead of OUT's extension: wav, flac, ogg, opus, aiff, "
                                         "au, caf, w64, rf64 or mp3")
      ->type_name("FORMAT");
  choices(cmd->get_option("--format"), SoundFiles::containerNames());
  cmd->add_flag("--stats", o->stats,
                "print {frames, sampleRate, peakLeft, peakRight, reduction, clipped} as JSON (on standard error "
                "when OUT is -)");
  cmd->add_flag("--pretty", o->pretty, "indent the JSON of --stats");
  cmd->footer(
      "A mono file is processed as two equal channels and written mono (the average of both).\n"
      "The output keeps the input's format and encoding unless --format or OUT's extension (.wav,\n"
      ".flac, .ogg, .opus, .aiff, .au, .caf, .w64, .rf64, .mp3) asks for another. OUT is written\n"
      "beside itself, flushed to disk and renamed into place when complete; on any failure or on\n"
      "Ctrl-C no OUT and no temporary file are left. A new OUT gets the usual mode (0666 less the\n"
      "umask); a file it replaces keeps its mode. Integer samples are rounded to the nearest value;\n"
      "samples beyond full scale are clipped and counted. When standard error is a terminal, long\n"
      "files show a progress line with the time taken and left and the samples clipped so far.");
  cmd->callback([o, &context] { context.status = run(*o); });
}

}  // namespace quorel::cli
