#include "core/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mirandel {

namespace {

// Ours alone: nothing we read carries binary values, so this subtype marks a raw piece.
constexpr std::uint64_t RAW_JSON_SUBTYPE = 0x4d52524157;  // "MRRAW"

// Output appended to the caller's string. The string is grown ahead and written through
// inline stores, and trimmed to what was written when the sink ends, so a character costs a
// compare and a store rather than a call.
class Sink {
 public:
  explicit Sink(std::string& out) : out_(out), used_(out.size()) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() { out_.resize(used_); }

  void put(char c) {
    if (used_ == out_.size()) grow(1);
    out_[used_++] = c;
  }
  void write(const char* text, std::size_t length) {
    if (out_.size() - used_ < length) grow(length);
    std::memcpy(out_.data() + used_, text, length);
    used_ += length;
  }
  void write(std::string_view text) { write(text.data(), text.size()); }
  void spaces(std::size_t count) {
    if (out_.size() - used_ < count) grow(count);
    std::memset(out_.data() + used_, ' ', count);
    used_ += count;
  }
  std::size_t size() const { return used_; }
  // Drops what was written after `size`.
  void rewind(std::size_t size) { used_ = size; }

 private:
  // In steps of at least 4 KB past what is written: a sink lives for one value, often on a
  // long string, so growing by the string's whole size would clear megabytes for each value.
  // The string's own capacity grows geometrically underneath.
  void grow(std::size_t needed) { out_.resize(used_ + std::max<std::size_t>(needed, 4096)); }

  std::string& out_;
  std::size_t used_;
};

// What a byte asks of the string writer.
enum ByteClass : std::uint8_t {
  PLAIN = 0,    // printable ASCII, copied
  ESCAPE = 1,   // control character, quote or backslash
  LEAD2 = 2,    // starts a two-byte sequence
  LEAD3 = 3,    // starts a three-byte sequence
  LEAD4 = 4,    // starts a four-byte sequence
  INVALID = 5,  // never starts a well-formed sequence
};

constexpr std::array<std::uint8_t, 256> make_byte_classes() {
  std::array<std::uint8_t, 256> classes{};
  for (int b = 0; b < 256; ++b) {
    std::uint8_t c = PLAIN;
    if (b < 0x20 || b == '"' || b == '\\') {
      c = ESCAPE;
    } else if (b < 0x80) {
      c = PLAIN;  // 0x7F included: it is kept as it is
    } else if (b >= 0xC2 && b <= 0xDF) {
      c = LEAD2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      c = LEAD3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      c = LEAD4;
    } else {
      c = INVALID;  // continuation bytes, overlong leads C0/C1, F5..FF
    }
    classes[static_cast<std::size_t>(b)] = c;
  }
  return classes;
}

constexpr std::array<std::uint8_t, 256> BYTE_CLASSES = make_byte_classes();

inline bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Whether the `length`-byte sequence at `p` (lead byte included) is well-formed UTF-8:
// no overlong form, no surrogate, nothing above U+10FFFF; the same set nlohmann accepts.
inline bool well_formed(const unsigned char* p, int length) {
  const unsigned char lead = p[0];
  const unsigned char second = p[1];
  switch (length) {
    case 2:
      return continuation(second);
    case 3: {
      const bool second_ok = lead == 0xE0   ? (second >= 0xA0 && second <= 0xBF)
                             : lead == 0xED ? (second >= 0x80 && second <= 0x9F)
                                            : continuation(second);
      return second_ok && continuation(p[2]);
    }
    default: {
      const bool second_ok = lead == 0xF0   ? (second >= 0x90 && second <= 0xBF)
                             : lead == 0xF4 ? (second >= 0x80 && second <= 0x8F)
                                            : continuation(second);
      return second_ok && continuation(p[2]) && continuation(p[3]);
    }
  }
}

// Whether the 8 bytes at `p` are all printable ASCII other than quote and backslash, tested
// a word at a time: a byte below 0x20 or equal to a given one leaves its high bit set in the
// borrow expressions below, and the first such byte always does.
inline bool plain_ascii8(const unsigned char* p) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  const std::uint64_t quote = word ^ (ONES * '"');
  const std::uint64_t backslash = word ^ (ONES * '\\');
  const std::uint64_t special =
      word | ((word - ONES * 0x20) & ~word) | ((quote - ONES) & ~quote) | ((backslash - ONES) & ~backslash);
  return (special & HIGH) == 0;
}

void write_escape(Sink& out, unsigned char byte) {
  static constexpr char HEX[] = "0123456789abcdef";
  switch (byte) {
    case '"':
      out.write("\\\"", 2);
      return;
    case '\\':
      out.write("\\\\", 2);
      return;
    case '\b':
      out.write("\\b", 2);
      return;
    case '\f':
      out.write("\\f", 2);
      return;
    case '\n':
      out.write("\\n", 2);
      return;
    case '\r':
      out.write("\\r", 2);
      return;
    case '\t':
      out.write("\\t", 2);
      return;
    default: {
      // The remaining control characters, in lowercase hex like nlohmann's "\\u%04x".
      const char code[6] = {'\\', 'u', '0', '0', HEX[byte >> 4], HEX[byte & 0x0F]};
      out.write(code, 6);
      return;
    }
  }
}

template <typename Integer>
void write_integer(Sink& out, Integer number) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, number);
  out.write(digits, static_cast<std::size_t>(result.ptr - digits));
}

void write_indent(Sink& out, int depth) { out.spaces(static_cast<std::size_t>(depth) * 2); }

std::string_view raw_text(const Json& value) {
  const auto& bytes = value.get_binary();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Values we never build ourselves: numbers with a fraction and foreign binary values. nlohmann
// writes them so the spelling stays exactly its own.
void write_delegated_compact(Sink& out, const Json& value) {
  out.write(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void write_delegated_pretty(Sink& out, const Json& value, int depth) {
  // nlohmann indents from the left margin; its binary form holds no strings, so every line
  // break can be shifted by the current depth.
  const std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
  for (char c : text) {
    out.put(c);
    if (c == '\n') write_indent(out, depth);
  }
}

void string_to(Sink& out, std::string_view text) {
  const std::size_t start = out.size();
  out.put('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  const auto* run = p;  // first byte not yet copied
  while (p < end) {
    const unsigned char byte = *p;
    if (byte < 0x80) {
      if (BYTE_CLASSES[byte] == ESCAPE) {
        out.write(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        write_escape(out, byte);
        run = ++p;
        continue;
      }
      ++p;
      while (end - p >= 8 && plain_ascii8(p)) p += 8;
      continue;
    }
    // Chinese text is nearly all three-byte sequences with an ordinary lead byte.
    if (byte >= 0xE1 && byte != 0xED && byte <= 0xEF && end - p >= 3 && continuation(p[1]) && continuation(p[2])) {
      p += 3;
      continue;
    }
    const std::uint8_t kind = BYTE_CLASSES[byte];
    if (kind >= LEAD2 && kind <= LEAD4 && end - p >= kind && well_formed(p, kind)) {
      p += kind;
      continue;
    }
    // Invalid UTF-8 is rare, and nlohmann's replacement rules (how many bytes one
    // replacement character swallows) are subtle: let it write this one string.
    out.rewind(start);
    out.write(Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace));
    return;
  }
  out.write(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
  out.put('"');
}

// Takes what a Sink takes and keeps none of it: for checking text without its copy.
class NoSink {
 public:
  void put(char) {}
  void write(const char*, std::size_t) {}
  void write(std::string_view) {}
  void spaces(std::size_t) {}
};

void write_indent(NoSink&, int) {}

// Reads JSON text and writes it in the pretty form, copying strings and integers as they are
// spelled. Fails (returns false) on anything whose parsed value our writer would spell
// differently, so the copy is exactly what parsing and printing would give.
template <typename Out>
class PrettyFromText {
 public:
  PrettyFromText(Out& out, std::string_view text, int max_depth, std::vector<TextMember>* members)
      : out_(out),
        p_(reinterpret_cast<const unsigned char*>(text.data())),
        end_(p_ + text.size()),
        max_depth_(max_depth),
        members_(members) {}

  bool document(int depth) {
    skip_space();
    if (!value(depth, 0)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool value(int depth, int level) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(depth, level);
      case '[':
        return array(depth, level);
      case '"': {
        const unsigned char* start = p_;
        if (!string()) return false;
        copy(start);
        return true;
      }
      case 't':
        return literal("true", 4);
      case 'f':
        return literal("false", 5);
      case 'n':
        return literal("null", 4);
      default:
        return number();
    }
  }

  bool literal(const char* word, std::size_t length) {
    if (static_cast<std::size_t>(end_ - p_) < length || std::memcmp(p_, word, length) != 0) return false;
    out_.write(word, length);
    p_ += length;
    return true;
  }

  // Integers only, spelled as our writer spells them: no "-0", no leading zero, few enough
  // digits to stay an integer when parsed.
  bool number() {
    const unsigned char* start = p_;
    if (*p_ == '-') ++p_;
    const unsigned char* digits = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    const std::ptrdiff_t count = p_ - digits;
    if (count == 0 || count > 18 || (digits[0] == '0' && (count > 1 || digits != start))) return false;
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    copy(start);
    return true;
  }

  // Checks the string starting at the quote under `p_` and moves past it.
  bool string() {
    ++p_;
    while (p_ < end_) {
      const unsigned char byte = *p_;
      if (byte < 0x80) {
        if (byte == '"') {
          ++p_;
          return true;
        }
        if (byte == '\\') {
          if (!escape()) return false;
          continue;
        }
        if (byte < 0x20) return false;
        ++p_;
        while (end_ - p_ >= 8 && plain_ascii8(p_)) p_ += 8;
        continue;
      }
      if (byte >= 0xE1 && byte != 0xED && byte <= 0xEF && end_ - p_ >= 3 && continuation(p_[1]) &&
          continuation(p_[2])) {
        p_ += 3;
        continue;
      }
      const std::uint8_t kind = BYTE_CLASSES[byte];
      if (kind >= LEAD2 && kind <= LEAD4 && end_ - p_ >= kind && well_formed(p_, kind)) {
        p_ += kind;
        continue;
      }
      return false;
    }
    return false;
  }

  // The escapes our writer makes: the short ones, and "\u00xx" in lowercase for the other
  // control characters.
  bool escape() {
    if (end_ - p_ < 2) return false;
    switch (p_[1]) {
      case '"':
      case '\\':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        p_ += 2;
        return true;
      case 'u': {
        if (end_ - p_ < 6 || p_[2] != '0' || p_[3] != '0' || (p_[4] != '0' && p_[4] != '1')) return false;
        const unsigned char low = p_[5];
        int code = (p_[4] - '0') * 16;
        if (low >= '0' && low <= '9') {
          code += low - '0';
        } else if (low >= 'a' && low <= 'f') {
          code += low - 'a' + 10;
        } else {
          return false;
        }
        if (code == '\b' || code == '\f' || code == '\n' || code == '\r' || code == '\t') return false;
        p_ += 6;
        return true;
      }
      default:
        return false;
    }
  }

  void copy(const unsigned char* start) {
    out_.write(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
  }

  // Whether the value under `p_` (after blanks) is an empty array or object.
  bool empty_container() {
    const unsigned char* q = p_ + 1;
    while (q < end_ && (*q == ' ' || *q == '\n' || *q == '\r' || *q == '\t')) ++q;
    return q < end_ && (*q == '}' || *q == ']');
  }

  Json::value_t kind_of_next() const {
    switch (p_ < end_ ? *p_ : 0) {
      case '{':
        return Json::value_t::object;
      case '[':
        return Json::value_t::array;
      case '"':
        return Json::value_t::string;
      case 't':
      case 'f':
        return Json::value_t::boolean;
      case 'n':
        return Json::value_t::null;
      default:
        return Json::value_t::number_integer;
    }
  }

  bool object(int depth, int level) {
    if (level >= max_depth_) return false;
    ++p_;
    skip_space();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      out_.write("{}", 2);
      return true;
    }
    out_.write("{\n", 2);
    std::vector<std::string_view> keys;
    while (true) {
      if (p_ == end_ || *p_ != '"') return false;
      const unsigned char* start = p_;
      if (!string()) return false;
      const std::string_view key(reinterpret_cast<const char*>(start + 1), static_cast<std::size_t>(p_ - start - 2));
      // A repeated key parses to one member: not a copy this path can make.
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) return false;
      keys.push_back(key);
      write_indent(out_, depth + 1);
      copy(start);
      out_.write(": ", 2);
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      const bool listed = level == 0 && members_ != nullptr;
      const unsigned char* value_start = p_;
      if (listed) members_->push_back({key, kind_of_next(), empty_container(), {}});
      if (!value(depth + 1, level + 1)) return false;
      if (listed) {
        members_->back().text = {reinterpret_cast<const char*>(value_start),
                                 static_cast<std::size_t>(p_ - value_start)};
      }
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        break;
      }
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
      out_.write(",\n", 2);
    }
    out_.put('\n');
    write_indent(out_, depth);
    out_.put('}');
    return true;
  }

  bool array(int depth, int level) {
    if (level >= max_depth_) return false;
    ++p_;
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      out_.write("[]", 2);
      return true;
    }
    out_.write("[\n", 2);
    while (true) {
      write_indent(out_, depth + 1);
      if (!value(depth + 1, level + 1)) return false;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        break;
      }
      if (*p_ != ',') return false;
      ++p_;
      skip_space();
      out_.write(",\n", 2);
    }
    out_.put('\n');
    write_indent(out_, depth);
    out_.put(']');
    return true;
  }

  Out& out_;
  const unsigned char* p_;
  const unsigned char* const end_;
  const int max_depth_;
  std::vector<TextMember>* members_;
};

void compact_to(Sink& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      const auto& object = value.get_ref<const Json::object_t&>();
      if (object.empty()) {
        out.write("{}", 2);
        return;
      }
      char separator = '{';
      for (const auto& [key, member] : object) {
        out.put(separator);
        separator = ',';
        string_to(out, key);
        out.put(':');
        compact_to(out, member);
      }
      out.put('}');
      return;
    }
    case Json::value_t::array: {
      const auto& array = value.get_ref<const Json::array_t&>();
      if (array.empty()) {
        out.write("[]", 2);
        return;
      }
      char separator = '[';
      for (const Json& element : array) {
        out.put(separator);
        separator = ',';
        compact_to(out, element);
      }
      out.put(']');
      return;
    }
    case Json::value_t::string:
      string_to(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      if (value.get<bool>()) {
        out.write("true", 4);
      } else {
        out.write("false", 5);
      }
      return;
    case Json::value_t::number_integer:
      write_integer(out, value.get<Json::number_integer_t>());
      return;
    case Json::value_t::number_unsigned:
      write_integer(out, value.get<Json::number_unsigned_t>());
      return;
    case Json::value_t::null:
      out.write("null", 4);
      return;
    case Json::value_t::binary:
      if (is_raw_json(value)) {
        out.write(raw_text(value));
        return;
      }
      write_delegated_compact(out, value);
      return;
    case Json::value_t::number_float:
    case Json::value_t::discarded:
    default:
      write_delegated_compact(out, value);
      return;
  }
}

void pretty_to(Sink& out, const Json& value, int depth) {
  switch (value.type()) {
    case Json::value_t::object: {
      const auto& object = value.get_ref<const Json::object_t&>();
      if (object.empty()) {
        out.write("{}", 2);
        return;
      }
      out.write("{\n", 2);
      bool first = true;
      for (const auto& [key, member] : object) {
        if (!first) out.write(",\n", 2);
        first = false;
        write_indent(out, depth + 1);
        string_to(out, key);
        out.write(": ", 2);
        pretty_to(out, member, depth + 1);
      }
      out.put('\n');
      write_indent(out, depth);
      out.put('}');
      return;
    }
    case Json::value_t::array: {
      const auto& array = value.get_ref<const Json::array_t&>();
      if (array.empty()) {
        out.write("[]", 2);
        return;
      }
      out.write("[\n", 2);
      bool first = true;
      for (const Json& element : array) {
        if (!first) out.write(",\n", 2);
        first = false;
        write_indent(out, depth + 1);
        pretty_to(out, element, depth + 1);
      }
      out.put('\n');
      write_indent(out, depth);
      out.put(']');
      return;
    }
    case Json::value_t::binary:
      if (is_raw_json(value)) {
        const std::string_view text = raw_text(value);
        pretty_to(out, Json::parse(text.begin(), text.end()), depth);
        return;
      }
      write_delegated_pretty(out, value, depth);
      return;
    default:
      // Scalars look the same in both forms.
      compact_to(out, value);
      return;
  }
}

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
  Sink sink(out);
  string_to(sink, text);
}

void write_compact(std::string& out, const Json& value) {
  Sink sink(out);
  compact_to(sink, value);
}

void write_pretty(std::string& out, const Json& value, int depth) {
  Sink sink(out);
  pretty_to(sink, value, depth);
}

bool write_pretty_from_text(std::string& out, std::string_view text, int depth, std::vector<TextMember>* members,
                            int max_depth) {
  const std::size_t listed = members != nullptr ? members->size() : 0;
  Sink sink(out);
  const std::size_t start = sink.size();
  if (PrettyFromText<Sink>(sink, text, max_depth, members).document(depth)) return true;
  sink.rewind(start);
  if (members != nullptr) members->resize(listed);
  return false;
}

bool check_json_text(std::string_view text, std::vector<TextMember>* members, int max_depth) {
  const std::size_t listed = members != nullptr ? members->size() : 0;
  NoSink sink;
  if (PrettyFromText<NoSink>(sink, text, max_depth, members).document(0)) return true;
  if (members != nullptr) members->resize(listed);
  return false;
}

Json raw_json(std::string compact_text) {
  std::vector<std::uint8_t> bytes(compact_text.begin(), compact_text.end());
  return Json::binary(std::move(bytes), RAW_JSON_SUBTYPE);
}

bool is_raw_json(const Json& value) {
  if (!value.is_binary()) return false;
  const auto& bytes = value.get_binary();
  return bytes.has_subtype() && bytes.subtype() == RAW_JSON_SUBTYPE;
}

void materialise_raw_json(Json& value) {
  if (is_raw_json(value)) {
    const std::string_view text = raw_text(value);
    value = Json::parse(text.begin(), text.end());
  } else if (value.is_object()) {
    for (auto& member : value.get_ref<Json::object_t&>()) materialise_raw_json(member.second);
  } else if (value.is_array()) {
    for (Json& element : value.get_ref<Json::array_t&>()) materialise_raw_json(element);
  }
}

}  // namespace mirandel
