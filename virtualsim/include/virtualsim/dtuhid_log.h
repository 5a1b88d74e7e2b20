#pragma once
// A virtual device's dtuhid.log, read back: one message per line,
//
//   <CLOCK_MONOTONIC ns at the send call> <pid>.<connection> <outcome> <JSON>
//
// the JSON the message as the daemon received it, compact, keys sorted;
// uint64 values as integers, doubles as %.17g with a "." or an exponent,
// NaN and the infinities as the texts "nan", "inf" and "-inf". Its readers
// include hid_log.h, which includes this and reads the other two logs.

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace glimra::virtualsim {

// A value of the logged JSON (the writer makes no arrays).
struct JsonValue {
  enum class Kind { NUL, BOOL, INTEGER, DOUBLE, STRING, OBJECT };
  Kind kind = Kind::NUL;
  bool boolean = false;
  std::uint64_t integer = 0;
  double number = 0;
  std::string text;
  std::map<std::string, JsonValue> members;

  // The member at a dotted path ("payload.pointOne.x"), or null.
  const JsonValue* find(std::string_view path) const {
    const JsonValue* v = this;
    while (v != nullptr && !path.empty()) {
      auto dot = path.find('.');
      std::string_view name = path.substr(0, dot);
      auto found = v->kind == Kind::OBJECT ? v->members.find(std::string(name)) : v->members.end();
      v = found != v->members.end() ? &found->second : nullptr;
      path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    }
    return v;
  }
  // A double, or one of the texts that stand for NaN and the infinities.
  std::optional<double> asDouble() const {
    if (kind == Kind::DOUBLE) return number;
    if (kind == Kind::STRING && text == "nan") return std::nan("");
    if (kind == Kind::STRING && text == "inf") return HUGE_VAL;
    if (kind == Kind::STRING && text == "-inf") return -HUGE_VAL;
    return std::nullopt;
  }
};

struct DtuhidEntry {
  std::uint64_t nanoseconds = 0;
  std::string peer;     // "<pid>.<connection>"
  std::string outcome;  // handled, probe, dropped-inactive, dropped-cancelled, rejected
  std::string json;     // the message as logged
  JsonValue message;
  // The fields the tests read, each when present with its type.
  std::string messageType;
  std::optional<bool> isBarrier;
  std::optional<std::uint64_t> eventType, usageCode, state;  // from the payload
  std::optional<double> x, y;                                // payload.pointOne
};

namespace dtuhid_json {

inline void skipSpace(std::string_view& s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\n' || s[0] == '\r')) s.remove_prefix(1);
}

inline void appendUtf8(std::uint32_t c, std::string& out) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

inline bool parseString(std::string_view& s, std::string& out) {
  if (s.empty() || s[0] != '"') return false;
  s.remove_prefix(1);
  while (!s.empty() && s[0] != '"') {
    char c = s[0];
    s.remove_prefix(1);
    if (c != '\\') {
      out += c;
      continue;
    }
    if (s.empty()) return false;
    char e = s[0];
    s.remove_prefix(1);
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t code = 0;
        if (s.size() < 4) return false;
        auto [end, error] = std::from_chars(s.data(), s.data() + 4, code, 16);
        if (error != std::errc() || end != s.data() + 4) return false;
        s.remove_prefix(4);
        appendUtf8(code, out);
        break;
      }
      default: return false;
    }
  }
  if (s.empty()) return false;
  s.remove_prefix(1);
  return true;
}

// An integer when it has no sign, fraction or exponent; a double otherwise
// (read with strtod, which gives back the double that %.17g wrote).
inline bool parseNumber(std::string_view& s, JsonValue& v) {
  std::size_t n = 0;
  while (n < s.size() && (std::isdigit(static_cast<unsigned char>(s[n])) || s[n] == '-' || s[n] == '+' ||
                          s[n] == '.' || s[n] == 'e' || s[n] == 'E'))
    ++n;
  if (n == 0) return false;
  std::string token(s.substr(0, n));
  s.remove_prefix(n);
  if (token.find_first_of("-+.eE") == std::string::npos) {
    v.kind = JsonValue::Kind::INTEGER;
    auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), v.integer);
    return error == std::errc() && end == token.data() + token.size();
  }
  v.kind = JsonValue::Kind::DOUBLE;
  char* end = nullptr;
  v.number = std::strtod(token.c_str(), &end);
  return end == token.c_str() + token.size();
}

inline bool parseValue(std::string_view& s, JsonValue& v, int depth = 0) {
  if (depth > 32) return false;
  skipSpace(s);
  if (s.empty()) return false;
  auto literal = [&s](std::string_view word) {
    if (s.substr(0, word.size()) != word) return false;
    s.remove_prefix(word.size());
    return true;
  };
  switch (s[0]) {
    case '{': {
      v.kind = JsonValue::Kind::OBJECT;
      s.remove_prefix(1);
      skipSpace(s);
      if (!s.empty() && s[0] == '}') {
        s.remove_prefix(1);
        return true;
      }
      for (;;) {
        skipSpace(s);
        std::string key;
        if (!parseString(s, key)) return false;
        skipSpace(s);
        if (s.empty() || s[0] != ':') return false;
        s.remove_prefix(1);
        if (!parseValue(s, v.members[key], depth + 1)) return false;
        skipSpace(s);
        if (s.empty()) return false;
        char c = s[0];
        s.remove_prefix(1);
        if (c == '}') return true;
        if (c != ',') return false;
      }
    }
    case '"':
      v.kind = JsonValue::Kind::STRING;
      return parseString(s, v.text);
    case 't':
      v.kind = JsonValue::Kind::BOOL;
      v.boolean = true;
      return literal("true");
    case 'f':
      v.kind = JsonValue::Kind::BOOL;
      return literal("false");
    case 'n':
      return literal("null");
    default:
      return parseNumber(s, v);
  }
}

}  // namespace dtuhid_json

// The whole text as one JSON value, or nothing.
inline std::optional<JsonValue> parseDtuhidJson(std::string_view text) {
  JsonValue v;
  if (!dtuhid_json::parseValue(text, v)) return std::nullopt;
  dtuhid_json::skipSpace(text);
  if (!text.empty()) return std::nullopt;
  return v;
}

// One line, or nothing when it is not a time, a peer, an outcome and a JSON
// object, separated by single spaces.
inline std::optional<DtuhidEntry> parseDtuhidLine(std::string_view line) {
  DtuhidEntry e;
  auto field = [&line](std::string_view& out) {
    auto space = line.find(' ');
    if (space == std::string_view::npos || space == 0) return false;
    out = line.substr(0, space);
    line.remove_prefix(space + 1);
    return true;
  };
  std::string_view time, peer, outcome;
  if (!field(time) || !field(peer) || !field(outcome)) return std::nullopt;
  auto [end, error] = std::from_chars(time.data(), time.data() + time.size(), e.nanoseconds);
  if (error != std::errc() || end != time.data() + time.size()) return std::nullopt;
  auto dot = peer.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == peer.size()) return std::nullopt;
  e.peer = std::string(peer);
  e.outcome = std::string(outcome);
  e.json = std::string(line);
  auto message = parseDtuhidJson(line);
  if (!message || message->kind != JsonValue::Kind::OBJECT) return std::nullopt;
  e.message = std::move(*message);

  using Kind = JsonValue::Kind;
  if (auto* v = e.message.find("messageType"); v && v->kind == Kind::STRING) e.messageType = v->text;
  if (auto* v = e.message.find("isBarrier"); v && v->kind == Kind::BOOL) e.isBarrier = v->boolean;
  auto integer = [&e](const char* path, std::optional<std::uint64_t>& out) {
    if (auto* v = e.message.find(path); v && v->kind == Kind::INTEGER) out = v->integer;
  };
  integer("payload.eventType", e.eventType);
  integer("payload.usageCode", e.usageCode);
  integer("payload.state", e.state);
  if (auto* v = e.message.find("payload.pointOne.x")) e.x = v->asDouble();
  if (auto* v = e.message.find("payload.pointOne.y")) e.y = v->asDouble();
  return e;
}

// Every well-formed line of a log, in the order written (each line is
// written when its outcome is known: sort by time for the order of sends).
inline std::vector<DtuhidEntry> parseDtuhidLog(std::string_view text) {
  std::vector<DtuhidEntry> out;
  while (!text.empty()) {
    auto newline = text.find('\n');
    if (auto e = parseDtuhidLine(text.substr(0, newline))) out.push_back(std::move(*e));
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
  }
  return out;
}

}  // namespace glimra::virtualsim
