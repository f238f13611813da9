// quorel process IN OUT [options]: runs one stream processor over an audio file (libsndfile for
// the files, libsoxr for --rate).
//
// The file is read and written in chunks of about 64 Ki frames (one system call each way), while
// the processor still runs in --block slices, since its meters and automatic level depend on the
// buffer size. Uncompressed PCM and float files are converted straight between their bytes and
// the two planar buffers (PCM::decode, PCM::encode); other formats go through libsndfile's
// interleaved floats.
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "cli/common.h"
#include "cli/resampler.h"
#include "core/audio/headphone_correction.h"
#include "core/audio/headphones.h"
#include "core/audio/pcm.h"
#include "core/audio/processor.h"
#include "core/config/app_settings.h"
#include "core/fs/atomic_file.h"
#include "core/json/json.h"
#include "core/text/text.h"

namespace quorel::cli {

namespace {

constexpr std::string_view kCommand = "process";
// Frames per read and write, rounded up to whole blocks.
constexpr std::size_t kChunkFrames = 65536;
constexpr std::int64_t kMaxBlock = std::int64_t{1} << 20;
constexpr std::int64_t kMinRate = 1000, kMaxRate = 768000;

struct Options {
  std::string in, out;
  std::string eq, systemEQ, headphone, correctionFile, format;
  std::optional<std::int64_t> volume, rate;
  float balance = 0;
  bool mono = false, autoLevel = false, spikeGuard = false, stats = false, pretty = false;
  std::int64_t block = 512;
};

int usageError(const std::string& why) { return fail(kCommand, why, usage); }

// The containers OUT may ask for, by extension or --format.
struct Container {
  std::string_view name;
  int major;
};
constexpr Container kContainers[] = {
    {"wav", SF_FORMAT_WAV},   {"wave", SF_FORMAT_WAV}, {"flac", SF_FORMAT_FLAC}, {"ogg", SF_FORMAT_OGG},
    {"oga", SF_FORMAT_OGG},   {"opus", SF_FORMAT_OGG}, {"aif", SF_FORMAT_AIFF},  {"aiff", SF_FORMAT_AIFF},
    {"aifc", SF_FORMAT_AIFF}, {"au", SF_FORMAT_AU},    {"snd", SF_FORMAT_AU},    {"caf", SF_FORMAT_CAF},
    {"w64", SF_FORMAT_W64},   {"rf64", SF_FORMAT_RF64}, {"mp3", SF_FORMAT_MPEG},
};

std::vector<std::string> containerNames() {
  std::vector<std::string> names;
  for (const Container& c : kContainers) names.emplace_back(c.name);
  return names;
}

// The container OUT asks for: --format, else OUT's extension when it names one; nothing keeps
// the input's.
std::optional<Container> wantedContainer(const Options& o) {
  std::string name = o.format;
  if (name.empty() && o.out != "-") {
    name = text::lowercased(std::filesystem::path(o.out).extension().string());
    if (!name.empty()) name.erase(0, 1);
  }
  for (const Container& c : kContainers)
    if (c.name == name) return c;
  return std::nullopt;
}

// libsndfile's name of a container or an encoding ("WAV (Microsoft)", "Signed 16 bit PCM").
std::string formatName(int format, bool major) {
  SF_FORMAT_INFO info{};
  info.format = format & (major ? SF_FORMAT_TYPEMASK : SF_FORMAT_SUBMASK);
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || !info.name)
    return "this format";
  return info.name;
}

// libsndfile's last message in the tool's words: no "Error : " or "System error : " prefix,
// no final full stop, a lower-case start unless it is an abbreviation.
std::string soundFileError(SNDFILE* file) {
  switch (sf_error(file)) {
    case SF_ERR_UNRECOGNISED_FORMAT: return "not an audio file of a format this tool reads";
    case SF_ERR_MALFORMED_FILE: return "the audio file is malformed";
    case SF_ERR_UNSUPPORTED_ENCODING: return "its audio encoding is not supported";
    default: break;
  }
  std::string text = sf_strerror(file);
  constexpr std::string_view system = "System error : ";
  const bool fromSystem = text.starts_with(system);  // strerror's text, kept as it is elsewhere
  for (std::string_view prefix : {system, std::string_view("Error : "), std::string_view("Error: ")})
    if (text.starts_with(prefix)) text.erase(0, prefix.size());
  while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n')) text.pop_back();
  if (!fromSystem && text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1])))
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text.empty() ? "unknown error" : text;
}

bool formatTakes(int format, int rate, int channels) {
  // libsndfile's check passes Opus and MP3 at any rate, but their encoders take only these.
  static constexpr int opus[] = {8000, 12000, 16000, 24000, 48000};
  static constexpr int mpeg[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
  const auto takes = [rate](std::span<const int> rates) { return std::find(rates.begin(), rates.end(), rate) != rates.end(); };
  if ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS && !takes(opus)) return false;
  if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG && !takes(mpeg)) return false;
  SF_INFO probe{};
  probe.samplerate = rate;
  probe.channels = channels;
  probe.format = format;
  return sf_format_check(&probe) == SF_TRUE;
}

// The output format: the input's, unless OUT asks for another container; then the input's
// encoding when that container takes it, else the container's usual one. The error explains.
std::expected<int, std::string> outputFormat(const Options& o, const SF_INFO& in, int rate) {
  const auto container = wantedContainer(o);
  const int inMajor = in.format & SF_FORMAT_TYPEMASK;
  const int inSub = in.format & SF_FORMAT_SUBMASK;
  const int major = container ? container->major : inMajor;
  std::vector<int> candidates;
  if (container && container->name == "opus") candidates.push_back(major | SF_FORMAT_OPUS);
  if (major == inMajor && !(container && container->name == "opus")) candidates.push_back(in.format);
  // The input's encoding moves to another container only when it is plain samples: libsndfile's
  // check lets MP3 into WAV, for example, but then cannot write it.
  switch (inSub) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_PCM_16: case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: case SF_FORMAT_DOUBLE: candidates.push_back(major | inSub); break;
    default: break;
  }
  switch (major) {
    case SF_FORMAT_OGG:
      if (!container || container->name != "opus") candidates.push_back(major | SF_FORMAT_VORBIS);
      break;
    case SF_FORMAT_MPEG: candidates.push_back(major | SF_FORMAT_MPEG_LAYER_III); break;
    case SF_FORMAT_FLAC:
      candidates.push_back(major | (inSub == SF_FORMAT_PCM_S8 || inSub == SF_FORMAT_PCM_U8 ? SF_FORMAT_PCM_S8
                                    : inSub == SF_FORMAT_PCM_16                          ? SF_FORMAT_PCM_16
                                                                                         : SF_FORMAT_PCM_24));
      break;
    default: candidates.push_back(major | SF_FORMAT_PCM_16), candidates.push_back(major | SF_FORMAT_FLOAT);
  }
  for (int format : candidates)
    if (formatTakes(format, rate, in.channels)) return format;

  std::string why = formatName(candidates.front(), true);
  if (container && container->name == "opus") why = "Opus";
  why += " cannot hold this audio (" + std::to_string(rate) + " Hz, " + std::to_string(in.channels) +
         (in.channels == 1 ? " channel" : " channels") + ")";
  for (int usual : {48000, 44100}) {
    if (usual == rate) continue;
    if (std::any_of(candidates.begin(), candidates.end(), [&](int f) { return formatTakes(f, usual, in.channels); })) {
      why += "; add --rate " + std::to_string(usual);
      break;
    }
  }
  return std::unexpected(why);
}

struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

// The byte layout of a file whose samples can be read or written as raw bytes, or nothing.
std::optional<PCM::Layout> rawLayout(SNDFILE* file, const SF_INFO& info) {
  switch (info.format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV: case SF_FORMAT_WAVEX: case SF_FORMAT_W64: case SF_FORMAT_RF64:
    case SF_FORMAT_AIFF: case SF_FORMAT_CAF: case SF_FORMAT_AU: break;
    default: return std::nullopt;
  }
  PCM::Layout layout;
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16: layout.encoding = PCM::Encoding::s16; break;
    case SF_FORMAT_PCM_24: layout.encoding = PCM::Encoding::s24; break;
    case SF_FORMAT_PCM_32: layout.encoding = PCM::Encoding::s32; break;
    case SF_FORMAT_FLOAT: layout.encoding = PCM::Encoding::f32; break;
    case SF_FORMAT_DOUBLE: layout.encoding = PCM::Encoding::f64; break;
    default: return std::nullopt;
  }
  const bool swapped = sf_command(file, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
  const bool nativeLittle = std::endian::native == std::endian::little;
  layout.order = nativeLittle != swapped ? PCM::ByteOrder::little : PCM::ByteOrder::big;
  layout.channels = info.channels;
  return layout;
}

std::string clock(double seconds) {
  const auto s = static_cast<long long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600) std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  return buf;
}

// A progress line on standard error, drawn only when it is a terminal: a bar with the share
// done, the time taken and left, and the samples clipped so far. Without a known length: the
// time taken and how much audio is done.
class Progress {
 public:
  Progress(sf_count_t total, int rate, bool show) : total_(total), rate_(rate), show_(show) {}
  void update(sf_count_t done, std::size_t clipped) {
    if (!show_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    drawn_ = true;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    std::string line;
    if (total_ > 0) {
      const double share = std::min(1.0, static_cast<double>(done) / static_cast<double>(total_));
      const int filled = static_cast<int>(share * 30);
      line = "[" + std::string(static_cast<std::size_t>(filled), '#') + std::string(static_cast<std::size_t>(30 - filled), ' ') +
             "] " + std::to_string(static_cast<int>(share * 100)) + "%  " + clock(elapsed) + " elapsed, ";
      line += done > 0 && elapsed >= 0.5 ? clock(elapsed * (1 - share) / share) + " left" : "--:-- left";
    } else {
      line = clock(elapsed) + " elapsed, " + clock(static_cast<double>(done) / rate_) + " of audio";
    }
    line += ", " + std::to_string(clipped) + " clipped";
    std::fprintf(stderr, "\r%-*s", static_cast<int>(std::max(width_, line.size())), line.c_str());
    width_ = line.size();
    std::fflush(stderr);
  }
  void done() {
    if (show_ && drawn_) std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), ""), std::fflush(stderr);
  }

 private:
  sf_count_t total_;
  int rate_;
  bool show_;
  bool drawn_ = false;
  std::size_t width_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_;
};

// What the options ask of the processor, read before any file is touched so that a mistyped
// option fails first.
struct Chain {
  Processor::Settings settings;
  std::optional<std::vector<float>> eq, systemEQ;
  std::optional<HeadphoneCorrection> correction;
};

std::string number(float value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(value));
  return buf;
}

// Equaliser gains from a preset name (any case) or a list "g1,…,g10" of dB values within the
// equaliser's range; the error says why the text is neither.
std::expected<std::vector<float>, std::string> equaliserGains(const std::string& text) {
  static const auto names = [] {
    std::array<std::string_view, EQ::presets.size()> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = EQ::presets[i].name;
    return out;
  }();
  const auto preset = lookUpName("preset", text, names);
  if (preset) {
    const auto gains = *EQ::preset(*preset);
    return std::vector<float>(gains.begin(), gains.end());
  }
  std::vector<float> gains;
  std::string_view rest = text;
  while (true) {
    const std::size_t comma = rest.find(',');
    const auto value = readNumber(text::trimmedSpaces(rest.substr(0, comma)));
    if (!value || !std::isfinite(*value)) {
      // Words name a preset; numbers a list.
      const bool looksLikeList = text.find_first_of("0123456789") != std::string::npos;
      if (!looksLikeList) return std::unexpected(preset.error() + "; the presets are " + alternatives(names));
      return std::unexpected("\"" + text + "\" is neither a preset nor a list of up to " +
                             std::to_string(EQ::bandCount) + " gains in dB separated by commas");
    }
    gains.push_back(*value);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (gains.size() > static_cast<std::size_t>(EQ::bandCount)) {
    return std::unexpected("\"" + text + "\" has " + std::to_string(gains.size()) + " gains; the equaliser has " +
                           std::to_string(EQ::bandCount) + " bands");
  }
  for (std::size_t i = 0; i < gains.size(); ++i) {
    if (gains[i] < EQ::range.lowerBound || gains[i] > EQ::range.upperBound) {
      return std::unexpected("gain " + number(gains[i]) + " dB of band " + std::to_string(i + 1) + " (" +
                             number(EQ::frequencies[i]) + " Hz) is outside " + number(EQ::range.lowerBound) +
                             " to " + number(EQ::range.upperBound) + " dB");
    }
  }
  return gains;
}

std::expected<Chain, int> readChain(const Options& o) {
  Chain chain;
  if (o.volume) chain.settings.gain = AppSettings::gain(*o.volume);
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
    std::vector<std::string_view> guessed;
    if (auto guess = Headphones::guess(o.headphone)) guessed.push_back(*guess);
    const auto model = lookUpName("model", o.headphone, Headphones::names, guessed);
    if (!model) return std::unexpected(usageError("--headphone: " + model.error() + "; 'quorel headphones list' shows the models"));
    if (Headphones::source(*model) == Headphones::unmeasured) {
      warn(kCommand, "--headphone: " + std::string(*model) +
                         " is unmeasured: its correction is neutral, so no correction is applied");
    }
    chain.correction = Headphones::correction(*model);
  }
  if (!o.correctionFile.empty()) {
    auto text = readInput(o.correctionFile);
    if (!text) return std::unexpected(fail(kCommand, text.error()));
    HeadphoneCorrection::ParseNotes notes;
    chain.correction =
        HeadphoneCorrection::parse(std::filesystem::path(o.correctionFile).stem().string(), *text, notes);
    warnParseNotes(std::string(kCommand) + ": --correction", inputName(o.correctionFile), notes);
    if (!chain.correction) {
      return std::unexpected(fail(kCommand, inputName(o.correctionFile) +
                                                ": no usable filter line (e.g. 'Filter 1: ON PK Fc 100 Hz Gain -3 dB Q 1')"));
    }
  }
  return chain;
}

// The input file, open, with its format and, for uncompressed samples, their byte layout.
struct Input {
  Sndfile file;
  SF_INFO info{};
  std::optional<PCM::Layout> raw;
};

std::expected<Input, int> openInput(const Options& o) {
  std::error_code ec;
  if (o.in != "-" && o.out != "-" && (o.in == o.out || std::filesystem::equivalent(o.in, o.out, ec))) {
    return std::unexpected(usageError("OUT is the input file; write to another file (" + o.out + ")"));
  }
  Input in;
  // libsndfile reads some containers only from files it can seek in.
  const bool pipe = o.in == "-" && ::lseek(STDIN_FILENO, 0, SEEK_CUR) < 0;
  const std::string pipeHint =
      "; from a pipe only WAV, AIFF, AU, W64, Ogg and MP3 can be read: give the file's path or redirect it with <";
  if (o.in == "-") {
    if (::isatty(STDIN_FILENO)) {
      return std::unexpected(usageError("IN is -, but standard input is a terminal; pipe the audio in or name a file"));
    }
    in.file.reset(sf_open_fd(::dup(STDIN_FILENO), SFM_READ, &in.info, SF_TRUE));
  } else {
    in.file.reset(sf_open(o.in.c_str(), SFM_READ, &in.info));
  }
  if (!in.file) {
    return std::unexpected(fail(kCommand, "cannot read " + inputName(o.in) + ": " + soundFileError(nullptr) +
                                              (pipe ? pipeHint : "")));
  }
  if (pipe && (in.info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_CAF) {  // it would read no frames
    return std::unexpected(fail(kCommand, "cannot read standard input: CAF" + pipeHint));
  }
  if (in.info.channels < 1 || in.info.channels > 2) {
    return std::unexpected(fail(kCommand, inputName(o.in) + " has " + std::to_string(in.info.channels) +
                                              " channels; only mono and stereo files can be processed"));
  }
  if (in.info.samplerate <= 0) return std::unexpected(fail(kCommand, inputName(o.in) + ": no sample rate"));
  in.raw = rawLayout(in.file.get(), in.info);
  return in;
}

// The output: a temporary file beside OUT (or standard output), open for writing in OUT's format.
struct Output {
  std::optional<fs::AtomicFile> file;
  Sndfile sound;
  SF_INFO info{};
  std::optional<PCM::Layout> raw;
};

std::string outputName(const Options& o) { return o.out == "-" ? "standard output" : o.out; }

bool needsSeeking(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_AU: case SF_FORMAT_FLAC: case SF_FORMAT_OGG: case SF_FORMAT_MPEG: return false;
    default: return true;
  }
}

std::expected<Output, int> openOutput(const Options& o, const SF_INFO& in, int rate) {
  const auto format = outputFormat(o, in, rate);
  if (!format) return std::unexpected(usageError("cannot write " + outputName(o) + ": " + format.error()));
  Output out;
  out.info.samplerate = rate;
  out.info.channels = in.channels;
  out.info.format = *format;
  int fd = -1;
  if (o.out == "-") {
    if (::isatty(STDOUT_FILENO)) {
      return std::unexpected(usageError("OUT is -, but standard output is a terminal; redirect it or name a file"));
    }
    if (::lseek(STDOUT_FILENO, 0, SEEK_CUR) < 0 && needsSeeking(*format)) {
      return std::unexpected(usageError("cannot write " + formatName(*format, true) +
                                        " to a pipe (its header is completed last); use --format flac, ogg or au, "
                                        "or redirect standard output to a file"));
    }
    fd = ::dup(STDOUT_FILENO);
  } else {
    auto file = fs::AtomicFile::create(o.out);
    if (!file) return std::unexpected(fail(kCommand, "cannot write " + o.out + ": " + file.error().message()));
    fd = ::dup(file->fd());  // libsndfile closes its own descriptor, also when it fails to open
    out.file = std::move(*file);
  }
  out.sound.reset(sf_open_fd(fd, SFM_WRITE, &out.info, SF_TRUE));
  if (!out.sound) return std::unexpected(fail(kCommand, "cannot write " + outputName(o) + ": " + soundFileError(nullptr)));
  out.raw = rawLayout(out.sound.get(), out.info);
  // Raw writes bypass libsndfile's peak tracking, so its PEAK chunk would be wrong: leave it out.
  if (out.raw) sf_command(out.sound.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  else sf_command(out.sound.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return out;
}

// What --stats reports: the frames, the largest peaks, the smallest limiter gain and the samples
// written beyond full scale.
struct Stats {
  sf_count_t frames = 0;
  float peakLeft = 0, peakRight = 0, reduction = 1;
  std::size_t clipped = 0;
};

// Reads up to `frames` frames into the planar buffers; fewer only at the end of the input.
std::expected<std::size_t, int> readFrames(const Options& o, Input& in, std::vector<std::byte>& bytes,
                                           std::vector<float>& interleaved, float* left, float* right,
                                           std::size_t frames) {
  const auto channels = static_cast<std::size_t>(in.info.channels);
  std::size_t got = 0;
  if (in.raw) {
    const std::size_t frameBytes = in.raw->bytesPerFrame();
    bytes.resize(frames * frameBytes);
    std::size_t have = 0;
    while (have < bytes.size()) {
      const sf_count_t n = sf_read_raw(in.file.get(), bytes.data() + have, static_cast<sf_count_t>(bytes.size() - have));
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    got = have / frameBytes;
    PCM::decode(*in.raw, bytes.data(), got, left, right);
  } else {
    interleaved.resize(frames * channels);
    while (got < frames) {
      const sf_count_t n = sf_readf_float(in.file.get(), interleaved.data() + got * channels,
                                          static_cast<sf_count_t>(frames - got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    for (std::size_t i = 0; i < got; ++i) {
      left[i] = interleaved[i * channels];
      right[i] = interleaved[i * channels + channels - 1];  // a mono file feeds both channels
    }
  }
  if (got < frames && sf_error(in.file.get()) != SF_ERR_NO_ERROR) {
    return std::unexpected(fail(kCommand, "cannot read " + inputName(o.in) + ": " + soundFileError(in.file.get())));
  }
  return got;
}

// Writes `frames` processed frames; a mono file gets the average of both channels.
std::expected<void, int> writeFrames(const Options& o, Output& out, std::vector<std::byte>& bytes,
                                     std::vector<float>& interleaved, const float* left, const float* right,
                                     std::size_t frames, Stats& stats) {
  const auto channels = static_cast<std::size_t>(out.info.channels);
  bool written = false;
  if (out.raw) {
    bytes.resize(frames * out.raw->bytesPerFrame());
    stats.clipped += PCM::encode(*out.raw, left, right, frames, bytes.data());
    written = sf_write_raw(out.sound.get(), bytes.data(), static_cast<sf_count_t>(bytes.size())) ==
              static_cast<sf_count_t>(bytes.size());
  } else {
    interleaved.resize(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
      if (channels == 2) {
        interleaved[2 * i] = left[i], interleaved[2 * i + 1] = right[i];
        stats.clipped += !(std::fabs(left[i]) <= 1.0f) + !(std::fabs(right[i]) <= 1.0f);
      } else {
        interleaved[i] = (left[i] + right[i]) * 0.5f;
        stats.clipped += !(std::fabs(interleaved[i]) <= 1.0f);
      }
    }
    written = sf_writef_float(out.sound.get(), interleaved.data(), static_cast<sf_count_t>(frames)) ==
              static_cast<sf_count_t>(frames);
  }
  if (!written) return std::unexpected(fail(kCommand, "cannot write " + outputName(o) + ": " + soundFileError(out.sound.get())));
  return {};
}

// Runs the whole input through a processor set up from `chain`, in --block slices, into the
// output, resampling first when the rates differ.
std::expected<Stats, int> processFile(const Options& o, const Chain& chain, Input& in, Output& out) {
  const int rate = out.info.samplerate;
  Processor processor(static_cast<double>(rate));
  processor.settings = chain.settings;
  if (chain.eq) processor.setEQ(*chain.eq);
  if (chain.systemEQ) processor.setSystemEQ(*chain.systemEQ);
  if (chain.correction) processor.setCorrection(chain.correction);

  const auto block = static_cast<std::size_t>(o.block);
  const std::size_t chunk = (kChunkFrames + block - 1) / block * block;
  std::optional<Resampler> resampler;
  if (rate != in.info.samplerate) {
    auto created = Resampler::create(in.info.samplerate, rate, in.info.channels);
    if (!created) return std::unexpected(fail(kCommand, "cannot resample: " + created.error()));
    resampler = std::move(*created);
  }

  // Frames at the output rate wait in `left` and `right` until a chunk is full.
  std::vector<float> left(chunk), right(chunk), inLeft, inRight;
  std::vector<std::byte> inBytes, outBytes;
  std::vector<float> inInterleaved, outInterleaved;
  std::size_t filled = 0;
  Stats stats;
  const bool knownLength = in.info.frames > 0 && in.info.frames < SF_COUNT_MAX / 2;
  Progress progress(knownLength ? in.info.frames : 0, in.info.samplerate,
                    ::isatty(STDERR_FILENO) &&
                        (!knownLength || in.info.frames > 5 * static_cast<sf_count_t>(in.info.samplerate)));
  sf_count_t consumed = 0;

  const auto emit = [&](std::size_t frames) -> std::expected<void, int> {
    for (std::size_t at = 0; at < frames; at += block) {
      const std::size_t n = std::min(block, frames - at);
      processor.process(left.data() + at, right.data() + at, static_cast<std::int64_t>(n));
      stats.peakLeft = std::max(stats.peakLeft, processor.peakLeft());
      stats.peakRight = std::max(stats.peakRight, processor.peakRight());
      stats.reduction = std::min(stats.reduction, processor.reduction());
    }
    stats.frames += static_cast<sf_count_t>(frames);
    return writeFrames(o, out, outBytes, outInterleaved, left.data(), right.data(), frames, stats);
  };
  // Writes the whole chunks waiting, or at the end everything.
  const auto drain = [&](bool end) -> std::expected<void, int> {
    const std::size_t ready = end ? filled : filled / chunk * chunk;
    if (ready == 0) return {};
    if (auto written = emit(ready); !written) return written;
    std::copy(left.begin() + static_cast<std::ptrdiff_t>(ready), left.begin() + static_cast<std::ptrdiff_t>(filled), left.begin());
    std::copy(right.begin() + static_cast<std::ptrdiff_t>(ready), right.begin() + static_cast<std::ptrdiff_t>(filled), right.begin());
    filled -= ready;
    return {};
  };
  const Resampler::Sink append = [&](const float* l, const float* r, std::size_t n) {
    if (left.size() < filled + n) left.resize(filled + n), right.resize(filled + n);
    std::copy(l, l + n, left.begin() + static_cast<std::ptrdiff_t>(filled));
    std::copy(r, r + n, right.begin() + static_cast<std::ptrdiff_t>(filled));
    filled += n;
  };

  while (true) {
    std::size_t got = 0;
    if (!resampler) {
      auto read = readFrames(o, in, inBytes, inInterleaved, left.data() + filled, right.data() + filled, chunk - filled);
      if (!read) return std::unexpected(read.error());
      got = *read;
      filled += got;
    } else {
      inLeft.resize(chunk), inRight.resize(chunk);
      auto read = readFrames(o, in, inBytes, inInterleaved, inLeft.data(), inRight.data(), chunk);
      if (!read) return std::unexpected(read.error());
      got = *read;
      auto pushed = got > 0 ? resampler->push(inLeft.data(), inRight.data(), got, append) : resampler->flush(append);
      if (!pushed) return std::unexpected(fail(kCommand, "cannot resample: " + pushed.error()));
    }
    consumed += static_cast<sf_count_t>(got);
    if (auto drained = drain(got == 0); !drained) return std::unexpected(drained.error());
    progress.update(consumed, stats.clipped);
    if (got == 0) break;
  }
  progress.done();
  return stats;
}

// Closes the output; a file is then flushed to disk and renamed into place as OUT.
int commitOutput(const Options& o, Output& out) {
  // Closing writes the last header fields; any failure there still leaves no OUT.
  if (const int err = sf_close(out.sound.release()); err != 0) {
    return fail(kCommand, "cannot write " + outputName(o) + ": " + sf_error_number(err));
  }
  if (out.file) {
    if (auto committed = out.file->commit(); !committed) {
      return fail(kCommand, "cannot write " + o.out + ": " + committed.error().message());
    }
  }
  return success;
}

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

int run(const Options& o) {
  const auto chain = readChain(o);
  if (!chain) return chain.error();
  auto in = openInput(o);
  if (!in) return in.error();
  const int rate = o.rate ? static_cast<int>(*o.rate) : in->info.samplerate;
  auto out = openOutput(o, in->info, rate);
  if (!out) return out.error();
  const auto stats = processFile(o, *chain, *in, *out);
  if (!stats) return stats.error();
  if (const int status = commitOutput(o, *out); status != success) return status;
  if (o.stats) printStats(o, *stats, rate);
  return success;
}

}  // namespace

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
  choices(cmd->get_option("--format"), containerNames());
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
