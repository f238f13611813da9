/*
 * Checks the framing, the receive buffer and the JSON messages of the browser-tab bridge, mostly
 * with tables of cases whose names SCOPED_TRACE adds to a failure. Incoming frames are built by
 * local helpers instead of NativeMessage::frame, so a header can announce a length that function
 * would refuse. The take tests push the same bytes through the string-based take and through a
 * Reader, and expect the same payloads and the same leftover bytes from both. The block reuse test
 * compares addresses to notice when the reader's memory moves. The message tests compare exact
 * JSON text and exact decode errors.
 */
#include "core/browser/native_message.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace quorel {
namespace {

using Texts = std::vector<std::string>;

// A 4-byte native-order header announcing n bytes.
std::string header(std::uint32_t n) {
  std::string h(4, '\0');
  std::memcpy(h.data(), &n, 4);
  return h;
}

// Applies no size limit, and the cast keeps just the low 32 bits of the size, so payloads here
// must stay below 4 GiB.
std::string framed(std::string_view payload) { return header(static_cast<std::uint32_t>(payload.size())) + std::string(payload); }

// Writes `bytes` into the reader's room (as many reads as it takes) without taking frames.
void receive(NativeMessage::Reader& reader, std::string_view bytes) {
  // Ends because room() never returns an empty span, so each round takes at least one byte. Empty
  // input makes no call at all, which leaves a new reader without a block.
  while (!bytes.empty()) {
    // Asked for again in every round, since commit() uses up part of the room. The call may move
    // or replace the block, so views from an earlier take() must not be used after receive().
    const std::span<char> room = reader.room();
    const std::size_t n = std::min(room.size(), bytes.size());
    std::memcpy(room.data(), bytes.data(), n);
    reader.commit(n);
    bytes.remove_prefix(n);
  }
}

// The payloads of one Reader::take as texts of their own (nothing: the stream is broken).
std::optional<Texts> taken(NativeMessage::Reader& reader) {
  auto payloads = reader.take();
  if (!payloads) return std::nullopt;
  // Builds a std::string from each view, so the result outlives the next room() call. A stream
  // with no complete frame gives an empty list, which stays distinct from the nullopt of a broken
  // one.
  return Texts(payloads->begin(), payloads->end());
}

TEST(NativeMessageFrame, LengthThenPayloadWithinTheOutgoingLimit) {
  struct Row {
    const char* name;
    std::size_t size;
    bool framed;
  };
  // The limit is inclusive: 1048576 bytes are framed and 1048577 are refused.
  const Row rows[] = {
      {"empty", 0, true},
      {"small", 3, true},
      {"exactly the limit", NativeMessage::maxOutgoing, true},
      {"one past the limit", NativeMessage::maxOutgoing + 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string payload(row.size, 'x');
    auto frame = NativeMessage::frame(payload);
    ASSERT_EQ(frame.has_value(), row.framed);
    // A refused payload has no frame, so the dereference below must not be reached.
    if (!row.framed) continue;
    EXPECT_EQ(*frame, header(static_cast<std::uint32_t>(row.size)) + payload);
  }
  // An empty payload is still a frame: four zero bytes of length and nothing after them.
  EXPECT_EQ(*NativeMessage::frame(""), std::string(4, '\0'));
  // 1048576 is 0x00100000, which a little-endian machine stores as 00 00 10 00, so this line fixes
  // the byte order as well as the value. The explicit count 4 is needed because the literal
  // contains zero bytes.
  EXPECT_EQ(NativeMessage::frame(std::string(NativeMessage::maxOutgoing, 'x'))->substr(0, 4), std::string("\0\0\x10\0", 4));
}

TEST(NativeMessageTake, CutsCompleteFramesAndKeepsTheRest) {
  const std::string ten = "0123456789";
  struct Row {
    const char* name;
    std::string buffer;
    std::optional<Texts> payloads;  // nothing: the stream is broken
    std::string left;
  };
  // The rows reach both ways take() has of removing a prefix. Two frames and 2 bytes give 5 + 6 =
  // 11 bytes consumed and 2 left, so the block is handed over; the small frame before a long one
  // gives 5 consumed and 54 left, so the frames are copied out. In the last row the 10 bytes of
  // "a" and "b" are gone from the buffer although no payload is returned.
  const Row rows[] = {
      {"empty buffer", "", Texts{}, ""},
      {"3 bytes of a header", std::string("\x01\x00\x00", 3), Texts{}, std::string("\x01\x00\x00", 3)},
      {"header and 6 of 10 bytes", header(10) + "012345", Texts{}, header(10) + "012345"},
      {"one whole frame", framed(ten), Texts{ten}, ""},
      {"two frames and 2 bytes of a third", framed("a") + framed("bc") + std::string("\x07\x00", 2), Texts{"a", "bc"}, std::string("\x07\x00", 2)},
      {"empty payload", framed("") + framed("z"), Texts{"", "z"}, ""},
      {"a small frame before a long unfinished one", framed("a") + header(100) + std::string(50, 'y'), Texts{"a"},
       header(100) + std::string(50, 'y')},
      {"header at the incoming limit waits", header(NativeMessage::maxIncoming) + "abc", Texts{},
       header(NativeMessage::maxIncoming) + "abc"},
      {"header past the incoming limit", header(NativeMessage::maxIncoming + 1), std::nullopt,
       header(NativeMessage::maxIncoming + 1)},
      {"complete frames before a broken header are dropped", framed("a") + framed("b") + header(0xFFFFFFFF) + "xyz",
       std::nullopt, header(0xFFFFFFFF) + "xyz"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // take() changes its argument, and the row's own bytes are needed again for the reader below.
    std::string buffer = row.buffer;
    auto payloads = NativeMessage::take(buffer);
    // Separates a broken stream from an empty list, and guards the dereference of both optionals.
    ASSERT_EQ(payloads.has_value(), row.payloads.has_value());
    if (payloads) {
      EXPECT_EQ(*payloads, *row.payloads);
    }
    EXPECT_EQ(buffer, row.left);

    SCOPED_TRACE("Reader");
    NativeMessage::Reader reader;
    receive(reader, row.buffer);
    // For the empty buffer row no room was ever requested, so this also covers take() and
    // pending() on a reader that has no block yet.
    EXPECT_EQ(taken(reader), row.payloads);
    EXPECT_EQ(reader.pending(), row.left);
  }
}

TEST(NativeMessageTake, BrokenStreamStaysBroken) {
  std::string buffer = framed("a") + header(NativeMessage::maxIncoming + 1);
  ASSERT_FALSE(NativeMessage::take(buffer));
  // A complete, valid frame after the bad header changes nothing: scanning starts at the front,
  // meets the same length again and stops there.
  buffer += framed("b");
  EXPECT_FALSE(NativeMessage::take(buffer));
  // The first take() removed the 5 bytes of "a", so the buffer starts at the offending header,
  // with the new frame behind it untouched.
  EXPECT_EQ(buffer, header(NativeMessage::maxIncoming + 1) + framed("b"));

  NativeMessage::Reader reader;
  receive(reader, framed("a") + header(NativeMessage::maxIncoming + 1));
  ASSERT_FALSE(reader.take());
  receive(reader, framed("b"));
  EXPECT_FALSE(reader.take());
  EXPECT_EQ(reader.pending(), header(NativeMessage::maxIncoming + 1) + framed("b"));
}

// A stream cut into pieces comes out as the same payloads, in order, however it arrives; payloads
// stay valid while the buffer goes on changing.
TEST(NativeMessageTake, SameResultInOneBlockByteByByteAndInUnevenPieces) {
  // The fixed seed gives the same payloads and piece sizes on each run, so a failure can be
  // repeated.
  std::mt19937 random(7);
  Texts sent;
  std::string stream;
  for (int i = 0; i < 200; ++i) {
    // Lengths run from 0 to 299, and the random content may hold zero bytes or bytes that look
    // like a header; only the announced lengths may decide where frames end.
    std::string payload(random() % 300, '\0');
    for (auto& c : payload) c = static_cast<char>(random());
    stream += framed(payload);
    sent.push_back(std::move(payload));
  }
  struct Split {
    const char* name;
    // The size of the next piece, cut to what is left of the stream by the caller. Uneven pieces
    // may be 0 bytes long, in which case take() runs again on an unchanged buffer.
    std::function<std::size_t()> next;
  };
  const Split splits[] = {
      {"one block", [&] { return stream.size(); }},
      {"byte by byte", [] { return std::size_t{1}; }},
      {"uneven pieces", [&] { return std::size_t(random() % 700); }},
  };
  for (const auto& split : splits) {
    SCOPED_TRACE(split.name);
    std::string buffer;
    std::vector<NativeMessage::Payloads> kept;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t n = std::min(split.next(), stream.size() - at);
      buffer.append(stream, at, n);
      at += n;
      auto payloads = NativeMessage::take(buffer);
      ASSERT_TRUE(payloads);
      // The lists are kept until the whole stream has been consumed and are read only then, which
      // works because each Payloads owns its bytes and does not point into `buffer`.
      kept.push_back(std::move(*payloads));
    }
    EXPECT_EQ(buffer, "");
    Texts received;
    for (const auto& payloads : kept) received.insert(received.end(), payloads.begin(), payloads.end());
    EXPECT_EQ(received, sent);

    SCOPED_TRACE("Reader");
    NativeMessage::Reader reader;
    received.clear();
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t n = std::min(split.next(), stream.size() - at);
      receive(reader, std::string_view(stream).substr(at, n));
      at += n;
      // Copied at once, unlike the lists above: a reader's payloads are views that the next
      // receive() may invalidate.
      auto payloads = taken(reader);
      ASSERT_TRUE(payloads);
      received.insert(received.end(), payloads->begin(), payloads->end());
    }
    EXPECT_EQ(reader.pending(), "");
    EXPECT_EQ(received, sent);
  }
}

// The reader's block is kept: a long stream of small frames in small reads stays in it, and a
// large frame, once a full read of it has arrived, completes where it then lies.
TEST(NativeMessageReader, ReusesItsBlockAndNeverMovesAnIncompleteLargeFrameAgain) {
  NativeMessage::Reader reader;
  const char* blockEnd = nullptr;  // set after the first read: room for a full read then may grow it once
  std::string small;
  while (small.size() < 4 * NativeMessage::Reader::readSize) small += framed(std::string(100, 's'));
  // Each frame is 104 bytes and a read is 7, so most reads end inside a header or a payload. The
  // last substr() is simply shorter.
  for (std::size_t at = 0; at < small.size(); at += 7) {
    receive(reader, std::string_view(small).substr(at, 7));
    // True even when no frame is complete yet; it fails only on a broken stream.
    ASSERT_TRUE(reader.take());
    const std::span<char> room = reader.room();
    ASSERT_GE(room.size(), NativeMessage::Reader::readSize);
    // The room ends where the block ends, wherever the held bytes lie. Moving them to the front
    // therefore leaves this address alone, while a new block would change it. The first read gets
    // 65536 bytes of capacity, and this second room() doubles it to 131072 because 7 bytes are
    // already held.
    if (!blockEnd) blockEnd = room.data() + room.size();
    ASSERT_EQ(room.data() + room.size(), blockEnd) << "after " << at << " bytes";
  }

  const std::size_t large = 5 * NativeMessage::Reader::readSize + 5;  // more than a doubled block
  const std::string big = framed(std::string(large, 'b'));
  // A full readSize must be held before room() acts on the announced length; with one byte less it
  // would ask for just another 65536.
  const std::size_t proved = NativeMessage::Reader::readSize;
  receive(reader, std::string_view(big).substr(0, proved));
  ASSERT_TRUE(reader.take());
  // This call does the one growth: the frame is 327689 bytes, 65536 are held, so 262153 more are
  // needed and the 131072-byte block is too small.
  ASSERT_GE(reader.room().size(), big.size() - proved);
  // Must be read after the room() call above, which moves the bytes into the larger block.
  const char* start = reader.pending().data();
  for (std::size_t at = proved; at < big.size(); at += 4096) {
    receive(reader, std::string_view(big).substr(at, 4096));
    auto payloads = reader.take();
    ASSERT_TRUE(payloads);
    // The list stays empty until the last piece, 9 bytes long, completes the frame.
    if (payloads->empty()) {
      ASSERT_EQ(reader.pending().data(), start) << "after " << at << " bytes";
      continue;
    }
    // The payload lies just behind its header at the old address, so it was handed out in place
    // and not copied.
    EXPECT_EQ(payloads->front().data(), start + NativeMessage::headerSize);
    EXPECT_EQ(payloads->front(), std::string(large, 'b'));
  }
}

TEST(NativeMessageReader, CommitIsCutToTheRoom) {
  NativeMessage::Reader reader;
  const std::span<char> room = reader.room();
  // Filled first because the reader allocates its block without initializing it, and the bytes are
  // compared below.
  std::fill(room.begin(), room.end(), 'z');
  reader.commit(room.size() + 10);
  EXPECT_EQ(reader.pending(), std::string(room.size(), 'z'));
}

TEST(BrowserTab, ReadsWithDefaultsExceptForId) {
  struct Row {
    const char* name;
    const char* json;
    BrowserTab tab;
  };
  // Expected values follow the field order: id, title, url, audible, volume, muted, boosted. A
  // null counts as missing for every key shown with one, and a negative id is accepted.
  const Row rows[] = {
      {"only id", R"({"id": 7})", {7, "Tab", "", false, 100, false, false}},
      {"nulls take defaults", R"({"id": 7, "title": null, "url": null, "volume": null, "boosted": null})",
       {7, "Tab", "", false, 100, false, false}},
      {"all keys, unknown ones ignored",
       R"({"boosted": true, "id": -2, "title": "Radio", "url": "https://a.b/", "audible": true, "volume": 250,
           "muted": true, "windowId": 3})",
       {-2, "Radio", "https://a.b/", true, 250, true, true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto tab = json::decode<BrowserTab>(row.json);
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(tab) << tab.error().message();
    EXPECT_EQ(*tab, row.tab);
  }
}

TEST(BrowserTab, WritesAllSevenKeysInOrder) {
  // Values equal to their defaults, such as muted false, are written too; nothing is left out as
  // it is for TabCommand.
  EXPECT_EQ(json::encode(BrowserTab{7, "T", "u", true, 120, false, true}),
            R"({"id":7,"title":"T","url":"u","audible":true,"volume":120,"muted":false,"boosted":true})");
}

TEST(BrowserTab, SiteIsTheHostWithoutOneLowerCaseWebPrefix) {
  struct Row {
    const char* url;
    const char* site;
  };
  const Row rows[] = {
      {"https://www.example.com/watch?v=1", "example.com"},
      {"https://music.example.com/", "music.example.com"},
      {"https://WWW.example.com/", "WWW.example.com"},
      {"https://www.www.example.com/", "www.example.com"},
      {"https://wwwexample.com/", "wwwexample.com"},
      {"https://user:pw@www.example.com:8443/a", "example.com"},
      {"https://www.exa%6Dple.com/", "example.com"},
      {"http://[::1]:8080/", "::1"},
      {"http://127.0.0.1/", "127.0.0.1"},
      {"//www.example.com/a", "example.com"},
      {"www.example.com", ""},
      {"not an address", ""},
      {"", ""},
      {"about:blank", ""},
      {"file:///tmp/a.html", ""},
      {"https://www.example.com:abc/", ""},  // a port is digits only: not an address
      {"https://www.example.com:8x/", ""},
      {"//www.example.com:x", ""},
      {"https://www.example.com:/", "example.com"},  // an empty port
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    // The inner parentheses keep the commas between the braces from being taken as separators of
    // macro arguments.
    EXPECT_EQ((BrowserTab{.id = 1, .url = row.url}.site()), row.site);
  }
}

TEST(BrowserTab, VolumeLimitFollowsBoost) {
  EXPECT_EQ((BrowserTab{.id = 1, .boosted = false}.volumeLimit()), 100);
  EXPECT_EQ((BrowserTab{.id = 1, .boosted = true}.volumeLimit()), 400);
}

TEST(TabReport, DecodesStrictlyAndFailsAsAWhole) {
  auto report = TabReport::decode(R"({"type": "tabs", "tabs": [{"id": 1, "audible": true}, {"id": 2}]})");
  ASSERT_TRUE(report) << report.error().message();
  // Only the report's own keys and each tab's id are strict; the keys left out of these tabs take
  // their defaults.
  EXPECT_EQ(*report, (TabReport{"tabs", {{.id = 1, .audible = true}, {.id = 2}}}));

  struct Row {
    const char* name;
    const char* json;
    json::DecodeError error;
  };
  // The path names the failing value with zero-based indexes, so the second tab without an id is
  // tabs[1].id, and the empty path is the document itself. Tolerant keys forgive absence and null
  // but not a wrong kind: "yes" for muted fails the whole report.
  const Row rows[] = {
      {"tab without id", R"({"type": "tabs", "tabs": [{"id": 1}, {"title": "x"}]})", {"tabs[1].id", "required key is missing"}},
      {"null id", R"({"type": "tabs", "tabs": [{"id": null}]})", {"tabs[0].id", "required key is missing"}},
      {"wrong kind in a tab", R"({"type": "tabs", "tabs": [{"id": 1, "muted": "yes"}]})",
       {"tabs[0].muted", "expected true or false, got a string"}},
      {"fractional volume", R"({"type": "tabs", "tabs": [{"id": 1, "volume": 1.5}]})",
       {"tabs[0].volume", "expected an integer, got 1.5"}},
      {"missing type", R"({"tabs": []})", {"type", "required key is missing"}},
      {"missing tabs", R"({"type": "tabs"})", {"tabs", "required key is missing"}},
      {"tabs not a list", R"({"type": "tabs", "tabs": {}})", {"tabs", "expected an array, got an object"}},
      {"not an object", R"([])", {"", "expected an object, got an array"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto bad = TabReport::decode(row.json);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), row.error);
  }
}

TEST(TabCommand, EncodesPresentValuesOnlyWithVolumeClamped) {
  struct Row {
    const char* name;
    TabCommand command;
    const char* json;
  };
  // set() clamps before anything is encoded: 450 becomes 400 and -3 becomes 0, while 400 passes
  // unchanged. A tab id is not limited, and muted false is a present value, so it is written.
  const Row rows[] = {
      {"set volume only", TabCommand::set(12, 150, std::nullopt), R"({"type":"set","tabId":12,"volume":150})"},
      {"above the limit", TabCommand::set(12, 450, true), R"({"type":"set","tabId":12,"volume":400,"muted":true})"},
      {"below zero", TabCommand::set(12, -3, std::nullopt), R"({"type":"set","tabId":12,"volume":0})"},
      {"limits kept", TabCommand::set(1, 400, std::nullopt), R"({"type":"set","tabId":1,"volume":400})"},
      {"mute only", TabCommand::set(12, std::nullopt, false), R"({"type":"set","tabId":12,"muted":false})"},
      {"focus", TabCommand::focus(-5), R"({"type":"focus","tabId":-5})"},
      {"resend", TabCommand::resend, R"({"type":"resend"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.command.encode(), row.json);
    auto back = json::decode<TabCommand>(row.json);
    ASSERT_TRUE(back);
    // The round trip holds because the command already stores the clamped volume; decoding does no
    // clamping of its own.
    EXPECT_EQ(*back, row.command);
  }
  auto nulls = json::decode<TabCommand>(R"({"type": "set", "tabId": 3, "volume": null, "muted": null})");
  ASSERT_TRUE(nulls);
  // A null reads as absent, although encode() never writes one.
  EXPECT_EQ(*nulls, TabCommand::set(3, std::nullopt, std::nullopt));
  // Of the four keys only "type" is required.
  EXPECT_FALSE(json::decode<TabCommand>(R"({"tabId": 3})"));
}

}  // namespace
}  // namespace quorel
