// `LinkCommand`: one request to the mixer written as a "quorel://" URL, and its parser.
//
//   LinkCommand::parse("QUOREL://Volume?App=com.apple.Music&VALUE=50")
//       // -> LinkCommand::SetVolume{"com.apple.Music", 50}
//   LinkCommand::parse("quorel://down?by=5")    // -> LinkCommand::ChangeVolume{"front", -5}
//   LinkCommand::parse("quorel://reboot")       // -> nullopt
//   LinkCommand(LinkCommand::Profile{"Late night & co"}).url()
//       // -> "quorel://profile?name=Late%20night%20%26%20co", which parses back to the same command
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/url/url_view.hpp>

namespace quorel {

class LinkCommand {
 public:
  // Set the application's volume to a percentage, 0 to 200.
  struct SetVolume {
    std::string app;
    std::int64_t volume = 0;
    friend bool operator==(const SetVolume&, const SetVolume&) = default;
  };
  // Change the application's volume by this many percentage points.
  struct ChangeVolume {
    std::string app;
    std::int64_t step = 0;
    friend bool operator==(const ChangeVolume&, const ChangeVolume&) = default;
  };
  // true mutes, false unmutes, nothing toggles.
  struct Mute {
    std::string app;
    std::optional<bool> state;
    friend bool operator==(const Mute&, const Mute&) = default;
  };
  // Route the application to the named output; nothing means the default device.
  struct Output {
    std::string app;
    std::optional<std::string> device;
    friend bool operator==(const Output&, const Output&) = default;
  };
  // Activate the named profile.
  struct Profile {
    std::string name;
    friend bool operator==(const Profile&, const Profile&) = default;
  };
  // Make the named device the system output (host "default-output", or "mac-output" as first
  // spelled).
  struct MacOutput {
    std::string device;
    friend bool operator==(const MacOutput&, const MacOutput&) = default;
  };
  // true mutes all applications, false unmutes them, nothing toggles.
  struct MuteAll {
    std::optional<bool> state;
    friend bool operator==(const MuteAll&, const MuteAll&) = default;
  };
  // true mutes the microphone, false unmutes it, nothing toggles.
  struct Mic {
    std::optional<bool> state;
    friend bool operator==(const Mic&, const Mic&) = default;
  };
  // Start the sleep timer for this many minutes (0 or more); 0 cancels it.
  struct Sleep {
    std::int64_t minutes = 0;
    friend bool operator==(const Sleep&, const Sleep&) = default;
  };
  // true forces quiet hours on, false off, nothing returns to the schedule.
  struct Quiet {
    std::optional<bool> state;
    friend bool operator==(const Quiet&, const Quiet&) = default;
  };

  using Case = std::variant<SetVolume, ChangeVolume, Mute, Output, Profile, MacOutput, MuteAll, Mic, Sleep, Quiet>;

  // The URL scheme of link commands (matched in any case).
  static constexpr std::string_view scheme = "quorel";
  // The application payload when a URL names none.
  static constexpr std::string_view frontApp = "front";

  // Parses a URL text; nothing when it is not a URL or not a command. Never throws.
  [[nodiscard]] static std::optional<LinkCommand> parse(std::string_view url);
  // Parses a URL already split by Boost.URL.
  [[nodiscard]] static std::optional<LinkCommand> parse(const boost::urls::url_view& url);

  template <class C>
    requires std::is_constructible_v<Case, C>
  LinkCommand(C command) : case_(std::move(command)) {}  // NOLINT: every case is a command

  const Case& value() const { return case_; }
  template <class C>
  const C* as() const {
    return std::get_if<C>(&case_);
  }

  // The case's name: "setVolume", "changeVolume", "mute", "output", "profile", "macOutput",
  // "muteAll", "mic", "sleep" or "quiet".
  std::string_view name() const;

  // The command as one compact JSON object: "command" with the case name, then the payload under
  // "app", "volume", "step", "state", "device", "name", "minutes"; absent optionals left out.
  [[nodiscard]] std::string toJSON() const;

  // The command as its canonical "quorel://" URL, the inverse of `parse`: parse(c.url()) == c.
  // Hosts and keys are written in lower case, the application first ("app=" + the application,
  // "front" included); payload texts are percent-encoded with `url::encodeQueryValue`, so that any
  // bytes come back. The forms, after "quorel://":
  //   setVolume     volume?app=A&value=V
  //   changeVolume  up?app=A&by=S when S >= 0, down?app=A&by=-S when S < 0 (the most negative
  //                 step, whose negation does not fit, as up?app=A&by=S)
  //   mute          mute?app=A (true), unmute?app=A (false), toggle-mute?app=A (nothing)
  //   output        output?app=A&device=D, output?app=A for the default device
  //   profile       profile?name=N
  //   macOutput     mac-output?device=D
  //   muteAll, mic, quiet   mute-all, mic, quiet; then ?value=on or ?value=off, nothing without
  //   sleep         sleep?minutes=M
  // Values that no URL gives back are written as the mixer would take them, so that parse(c.url())
  // is the command that would be carried out, or nothing:
  //   - an empty application reads back as "front";
  //   - a volume outside 0 ... 200 is written clamped, negative minutes as 0;
  //   - an output device that is empty or "default" in any case reads back as the default device;
  //   - an empty profile name or system output device reads back as no command.
  // Allocates; O(length of the payload texts).
  [[nodiscard]] std::string url() const;

  friend bool operator==(const LinkCommand&, const LinkCommand&) = default;

 private:
  Case case_;
};

}  // namespace quorel
