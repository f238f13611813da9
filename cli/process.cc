// quorel process IN OUT [options]: runs one stream processor over an audio file (libsndfile).
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "cli/common.h"
#include "core/audio/headphone_correction.h"
#include "core/audio/headphones.h"
#include "core/audio/processor.h"
#include "core/config/app_settings.h"
#include "core/json/json.h"
#include "core/text/text.h"

namespace quorel::cli {

namespace {

constexpr std::string_view kCommand = "process";

struct Options {
  std::string in, out;
  std::string eq, systemEQ, headphone, correctionFile;
  std::optional<std::int64_t> volume;
  float balance = 0;
  bool mono = false, autoLevel = false, spikeGuard = false, stats = false, pretty = false;
  std::int64_t block = 512;
};

// Equaliser gains from a preset name or a list "g1,…,g10" of dB values (at most ten); the error
// says why the text is neither.
std::expected<std::vector<float>, std::string> equaliserGains(const std::string& text) {
  if (auto preset = EQ::preset(text)) return std::vector<float>(preset->begin(), preset->end());
  std::vector<float> gains;
  std::string_view rest = text;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view word = text::trimmedSpaces(rest.substr(0, comma));
    const auto number = readNumber(word);
    if (!number || !std::isfinite(*number)) {
      std::string why = "'" + text + "' is neither a preset (";
      for (std::size_t i = 0; i < EQ::presets.size(); ++i) why += (i ? ", " : "") + std::string(EQ::presets[i].name);
      why += ") nor a list of up to " + std::to_string(EQ::bandCount) + " gains in dB separated by commas";
      return std::unexpected(std::move(why));
    }
    gains.push_back(*number);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (gains.size() > static_cast<std::size_t>(EQ::bandCount)) {
    return std::unexpected("'" + text + "' has " + std::to_string(gains.size()) + " gains; the equaliser has " +
                           std::to_string(EQ::bandCount) + " bands");
  }
  return gains;
}

// The major format an output file name asks for, or 0 when its extension names none.
int majorFormatFor(const std::filesystem::path& path) {
  const std::string ext = text::lowercased(path.extension().string());
  struct Entry {
    std::string_view ext;
    int format;
  };
  static constexpr Entry kFormats[] = {
      {".wav", SF_FORMAT_WAV},   {".wave", SF_FORMAT_WAV}, {".flac", SF_FORMAT_FLAC}, {".ogg", SF_FORMAT_OGG},
      {".oga", SF_FORMAT_OGG},   {".opus", SF_FORMAT_OGG}, {".aif", SF_FORMAT_AIFF},  {".aiff", SF_FORMAT_AIFF},
      {".aifc", SF_FORMAT_AIFF}, {".au", SF_FORMAT_AU},    {".snd", SF_FORMAT_AU},    {".caf", SF_FORMAT_CAF},
      {".w64", SF_FORMAT_W64},   {".rf64", SF_FORMAT_RF64}, {".mp3", SF_FORMAT_MPEG},
  };
  for (const Entry& e : kFormats) {
    if (ext == e.ext) return e.format;
  }
  return 0;
}

// The output format: the input's, unless OUT's extension names another container; then the
// input's encoding when that container takes it, else the container's usual one.
std::optional<int> outputFormat(const SF_INFO& in, const std::filesystem::path& out, int channels) {
  const int major = majorFormatFor(out);
  const int inMajor = in.format & SF_FORMAT_TYPEMASK;
  const int inSub = in.format & SF_FORMAT_SUBMASK;
  if (major == 0 || major == inMajor) return in.format;
  std::vector<int> candidates{major | inSub};
  if (text::lowercased(out.extension().string()) == ".opus") candidates.insert(candidates.begin(), major | SF_FORMAT_OPUS);
  switch (major) {
    case SF_FORMAT_OGG: candidates.push_back(major | SF_FORMAT_VORBIS); break;
    case SF_FORMAT_MPEG: candidates.push_back(major | SF_FORMAT_MPEG_LAYER_III); break;
    case SF_FORMAT_FLAC:
      candidates.push_back(major | (inSub == SF_FORMAT_PCM_S8 || inSub == SF_FORMAT_PCM_U8 ? SF_FORMAT_PCM_S8
                                    : inSub == SF_FORMAT_PCM_16                          ? SF_FORMAT_PCM_16
                                                                                         : SF_FORMAT_PCM_24));
      break;
    default: candidates.push_back(major | SF_FORMAT_PCM_16), candidates.push_back(major | SF_FORMAT_FLOAT);
  }
  for (int format : candidates) {
    SF_INFO probe{};
    probe.samplerate = in.samplerate;
    probe.channels = channels;
    probe.format = format;
    if (sf_format_check(&probe)) return format;
  }
  return std::nullopt;
}

struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

// A temporary file beside the output, removed unless it was renamed into place.
class TempFile {
 public:
  explicit TempFile(const std::filesystem::path& out) {
    const std::filesystem::path folder = out.has_parent_path() ? out.parent_path() : std::filesystem::path(".");
    std::string pattern = (folder / ("." + out.filename().string() + ".tmp-XXXXXX")).string();
    fd_ = ::mkstemp(pattern.data());
    if (fd_ >= 0) {
      path_ = pattern;
      ::fchmod(fd_, 0644);
    }
  }
  ~TempFile() {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove(path_, ignored);
    }
  }
  TempFile(TempFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.path_.clear(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile& operator=(TempFile&&) = delete;
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  int fd_ = -1;
  std::string path_;
};

// A progress bar on standard error, drawn only when it is a terminal.
class Progress {
 public:
  Progress(sf_count_t total, bool show) : total_(total), show_(show) {}
  void update(sf_count_t done) {
    if (!show_ || total_ <= 0) return;
    const int percent = static_cast<int>(done * 100 / total_);
    if (percent == last_) return;
    last_ = percent;
    const int filled = percent * 30 / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "##############################", 30 - filled, "", percent);
    std::fflush(stderr);
  }
  void done() {
    if (show_ && last_ >= 0) std::fprintf(stderr, "\r%*s\r", 40, ""), std::fflush(stderr);
  }

 private:
  sf_count_t total_;
  bool show_;
  int last_ = -1;
};

// What the options ask of the processor, read before any file is touched so that a mistyped
// option fails first.
struct Chain {
  Processor::Settings settings;
  std::optional<std::vector<float>> eq, systemEQ;
  std::optional<HeadphoneCorrection> correction;
};

int usageError(const std::string& why) { return fail(kCommand, why, usage); }

std::expected<Chain, int> readChain(const Options& o) {
  Chain chain;
  if (o.volume) chain.settings.gain = AppSettings::gain(*o.volume);
  if (!std::isfinite(o.balance)) return std::unexpected(usageError("--balance must be a number from -1 to 1"));
  chain.settings.balance = o.balance;
  chain.settings.mono = o.mono;
  chain.settings.autoLevel = o.autoLevel;
  chain.settings.spikeGuard = o.spikeGuard;
  for (auto [text, gains, option] : {std::tuple{&o.eq, &chain.eq, "--eq: "},
                                     std::tuple{&o.systemEQ, &chain.systemEQ, "--system-eq: "}}) {
    if (text->empty()) continue;
    auto read = equaliserGains(*text);
    if (!read) return std::unexpected(usageError(option + read.error()));
    *gains = std::move(*read);
  }
  if (!o.headphone.empty()) {
    chain.correction = Headphones::correction(o.headphone);
    if (!chain.correction) {
      std::string known;
      if (auto guess = Headphones::guess(o.headphone)) known = " (did you mean '" + std::string(*guess) + "'?)";
      return std::unexpected(usageError("--headphone: no built-in model is named '" + o.headphone + "'" + known));
    }
  }
  if (!o.correctionFile.empty()) {
    auto text = readInput(o.correctionFile);
    if (!text) return std::unexpected(fail(kCommand, text.error()));
    chain.correction = HeadphoneCorrection::parse(std::filesystem::path(o.correctionFile).stem().string(), *text);
    if (!chain.correction) {
      return std::unexpected(fail(kCommand, o.correctionFile + ": no usable filter line (e.g. 'Filter 1: ON PK Fc "
                                                               "100 Hz Gain -3 dB Q 1')"));
    }
  }
  return chain;
}

// The input file, open, with its format.
struct Input {
  Sndfile file;
  SF_INFO info{};
};

std::expected<Input, int> openInput(const Options& o) {
  std::error_code ec;
  if (o.in == o.out || std::filesystem::equivalent(o.in, o.out, ec)) {
    return std::unexpected(usageError("OUT is the input file; write to another file (" + o.out + ")"));
  }
  Input in;
  in.file.reset(sf_open(o.in.c_str(), SFM_READ, &in.info));
  if (!in.file) return std::unexpected(fail(kCommand, "cannot read " + o.in + ": " + sf_strerror(nullptr)));
  if (in.info.channels < 1 || in.info.channels > 2) {
    return std::unexpected(fail(kCommand, o.in + " has " + std::to_string(in.info.channels) +
                                              " channels; only mono and stereo files can be processed"));
  }
  if (in.info.samplerate <= 0) return std::unexpected(fail(kCommand, o.in + ": no sample rate"));
  return in;
}

// The output: a temporary file beside OUT, open for writing in OUT's format.
struct Output {
  TempFile temp;
  Sndfile file;
};

std::expected<Output, int> openOutput(const Options& o, const SF_INFO& in) {
  const auto format = outputFormat(in, o.out, in.channels);
  if (!format) return std::unexpected(fail(kCommand, "cannot write " + o.out + ": its format does not take this audio", usage));
  SF_INFO info{};
  info.samplerate = in.samplerate;
  info.channels = in.channels;
  info.format = *format;
  Output out{TempFile(o.out), nullptr};
  if (out.temp.fd() < 0) {
    return std::unexpected(fail(kCommand, "cannot write " + o.out + ": " + std::generic_category().message(errno)));
  }
  out.file.reset(sf_open_fd(out.temp.fd(), SFM_WRITE, &info, SF_TRUE));
  if (!out.file) return std::unexpected(fail(kCommand, "cannot write " + o.out + ": " + sf_strerror(nullptr)));
  sf_command(out.file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return out;
}

// What --stats reports: the frames, the largest peaks and the smallest limiter gain of the file.
struct Stats {
  sf_count_t frames = 0;
  float peakLeft = 0, peakRight = 0, reduction = 1;
};

// Runs the whole input through a processor set up from `chain`, block by block, into the output.
std::expected<Stats, int> processFile(const Options& o, const Chain& chain, Input& in, Output& out) {
  Processor processor(static_cast<double>(in.info.samplerate));
  processor.settings = chain.settings;
  if (chain.eq) processor.setEQ(*chain.eq);
  if (chain.systemEQ) processor.setSystemEQ(*chain.systemEQ);
  if (chain.correction) processor.setCorrection(chain.correction);

  const auto block = static_cast<std::size_t>(o.block);
  const auto channels = static_cast<std::size_t>(in.info.channels);
  std::vector<float> interleaved(block * channels), left(block), right(block);
  Stats stats;
  Progress progress(in.info.frames,
                    ::isatty(STDERR_FILENO) && in.info.frames > 5 * static_cast<sf_count_t>(in.info.samplerate));
  while (true) {
    const sf_count_t n = sf_readf_float(in.file.get(), interleaved.data(), static_cast<sf_count_t>(block));
    if (n <= 0) break;
    const auto count = static_cast<std::size_t>(n);
    for (std::size_t i = 0; i < count; ++i) {
      left[i] = interleaved[i * channels];
      right[i] = interleaved[i * channels + channels - 1];  // a mono file feeds both channels
    }
    processor.process(left.data(), right.data(), n);
    for (std::size_t i = 0; i < count; ++i) {
      if (channels == 2) {
        interleaved[2 * i] = left[i], interleaved[2 * i + 1] = right[i];
      } else {
        interleaved[i] = (left[i] + right[i]) * 0.5f;
      }
    }
    if (sf_writef_float(out.file.get(), interleaved.data(), n) != n) {
      return std::unexpected(fail(kCommand, "cannot write " + o.out + ": " + sf_strerror(out.file.get())));
    }
    stats.frames += n;
    stats.peakLeft = std::max(stats.peakLeft, processor.peakLeft());
    stats.peakRight = std::max(stats.peakRight, processor.peakRight());
    stats.reduction = std::min(stats.reduction, processor.reduction());
    progress.update(stats.frames);
  }
  progress.done();
  if (sf_error(in.file.get()) != SF_ERR_NO_ERROR) {
    return std::unexpected(fail(kCommand, "cannot read " + o.in + ": " + sf_strerror(in.file.get())));
  }
  return stats;
}

// Closes the output and renames it into place as OUT.
int commitOutput(const Options& o, Output& out) {
  sf_write_sync(out.file.get());
  // Closing flushes the last blocks and the header; any failure there still leaves no OUT.
  if (const int err = sf_close(out.file.release()); err != 0) {
    return fail(kCommand, "cannot write " + o.out + ": " + sf_error_number(err));
  }
  std::error_code ec;
  std::filesystem::rename(out.temp.path(), o.out, ec);
  if (ec) return fail(kCommand, "cannot write " + o.out + ": " + ec.message());
  out.temp.keep();
  return success;
}

void printStats(const Stats& stats, int sampleRate, bool pretty) {
  json::Value v;
  json::Object(v)
      .field("frames", stats.frames)
      .field("sampleRate", sampleRate)
      .field("peakLeft", stats.peakLeft)
      .field("peakRight", stats.peakRight)
      .field("reduction", stats.reduction);
  printJSON(v, pretty);
}

int run(const Options& o) {
  const auto chain = readChain(o);
  if (!chain) return chain.error();
  auto in = openInput(o);
  if (!in) return in.error();
  auto out = openOutput(o, in->info);
  if (!out) return out.error();
  const auto stats = processFile(o, *chain, *in, *out);
  if (!stats) return stats.error();
  if (const int status = commitOutput(o, *out); status != success) return status;
  if (o.stats) printStats(*stats, in->info.samplerate, o.pretty);
  return success;
}

}  // namespace

void addProcessCommands(CLI::App& app, Context& context) {
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("process", "Run the stream processor over an audio file");
  cmd->add_option("IN", o->in, "Input audio file (WAV, FLAC, Ogg, AIFF and the other formats libsndfile reads)")
      ->required();
  cmd->add_option("OUT", o->out, "Output audio file; its extension may ask for another format")->required();
  cmd->add_option("--eq", o->eq, "Stream equaliser: a preset name (e.g. 'Bass boost') or g1,…,g10 in dB");
  cmd->add_option("--system-eq", o->systemEQ, "System equaliser: a preset name or g1,…,g10 in dB");
  auto* headphone = cmd->add_option("--headphone", o->headphone, "Headphone correction of a built-in model");
  cmd->add_option("--correction", o->correctionFile, "Headphone correction from a parametric-equaliser text file")
      ->excludes(headphone);
  cmd->add_option("--volume", o->volume, "Volume in percent, 0 to 200 (100 is unity; gain = (percent/100)²)");
  cmd->add_option("--balance", o->balance, "Balance from -1 (left) to 1 (right)");
  cmd->add_flag("--mono", o->mono, "Fold both channels to their average");
  cmd->add_flag("--auto-level", o->autoLevel, "Automatic level control");
  cmd->add_flag("--spike-guard", o->spikeGuard, "Limiter ceiling follows the long-term level");
  cmd->add_option("--block", o->block, "Frames per buffer (default 512)")->check(CLI::Range(std::int64_t{1}, std::int64_t{1} << 20));
  cmd->add_flag("--stats", o->stats, "Print {frames, sampleRate, peakLeft, peakRight, reduction} as JSON");
  cmd->add_flag("--pretty", o->pretty, "Indent the JSON of --stats");
  cmd->footer(
      "A mono file is processed as two equal channels and written mono (the average of both).\n"
      "The output keeps the input's format and encoding unless OUT's extension (.wav, .flac, .ogg,\n"
      ".opus, .aiff, .au, .caf, .w64, .rf64, .mp3) asks for another. OUT is written beside itself\n"
      "and renamed into place when complete; on any failure no OUT is left. --stats reports the\n"
      "largest peaks and the smallest limiter gain over the whole file.");
  cmd->callback([o, &context] { context.status = run(*o); });
}

}  // namespace quorel::cli
