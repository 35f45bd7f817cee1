/*
 * Reads an update server's release manifest from JSON into a RemoteRelease. read_manifest requires
 * a text "version" and reads "notes" when present. It checks "pub_date" only for shape and never
 * stores it. It then takes "url" and "signature" from the top object when "platforms" is absent or
 * null, and otherwise from the first entry of `targets` found in "platforms". Each failure returns
 * a message that names the field at fault or lists the targets tried.
 */
#include "update/manifest.hpp"

#include "json/read.hpp"

namespace vx::update {

namespace {

// Reads exactly `n` decimal digits starting at `at`. It returns false when they run past the end
// or a character is not a digit, and `out` may then hold a partial value.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// An RFC 3339 date and time: 2026-01-02T03:04:05[.frac](Z|+hh:mm|-hh:mm).
bool is_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The length is checked only after the year, and before any later index is used. 20 characters
  // is the shortest valid form: 19 for the date and time plus a one-character zone.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second))
    return false;
  // February is allowed 29 days here; the next check refuses day 29 of February when the year is
  // not a leap year.
  static constexpr int month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A year divisible by 100 but not by 400 is not a leap year. A second of 60 is accepted for a
  // leap second.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12 || day < 1 || day > month_days[month - 1] ||
      (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 60)
    return false;
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    const std::size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // A '.' must be followed by at least one digit.
    if (i == start) return false;
  }
  // A 'Z' must be the last character.
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) return i + 1 == s.size();
  int oh, om;
  // A numeric offset must be exactly the six characters "+hh:mm" or "-hh:mm", with hours up to 23
  // and minutes up to 59.
  return i + 6 == s.size() && (s[i] == '+' || s[i] == '-') && digits(s, i + 1, 2, oh) &&
         s[i + 3] == ':' && digits(s, i + 4, 2, om) && oh <= 23 && om <= 59;
}

Result<std::string> text_field(const json::Value& obj, std::string_view key,
                               std::string_view missing_text) {
  const auto it = obj.find(std::string(key));
  // A null counts as missing and gets the caller's text; other non-text values fail inside
  // read_text.
  if (it == obj.end() || it->is_null()) return fail(std::string(missing_text));
  return json::read_text(*it);
}

// The download entry: "url" and "signature", either of one platform or of the top object.
Result<Null> read_entry(const json::Value& obj, RemoteRelease& out) {
  if (!obj.is_object()) return fail(json::invalid_type(obj, "a map"));
  auto url = text_field(obj, "url", "the `url` field was not set on the updater response");
  if (!url) return fail(std::move(url.error()));
  auto sig =
      text_field(obj, "signature", "the `signature` field was not set on the updater response");
  if (!sig) return fail(std::move(sig.error()));
  out.url = std::move(*url);
  out.signature = std::move(*sig);
  return Null{};
}

std::string fallback_list(std::span<const std::string> targets) {
  std::string s = "[";
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (i) s.append(", ");
    // Each target is quoted and the targets are separated by ", ", e.g. ["a", "b"]; an empty span
    // gives "[]".
    s.append("\"").append(targets[i]).append("\"");
  }
  return s + "]";
}

}  // namespace

Result<RemoteRelease> read_manifest(std::string_view body, std::span<const std::string> targets) {
  auto parsed = json::parse(body);
  if (!parsed) return fail("the release manifest is not valid JSON: " + parsed.error());
  const json::Value& doc = *parsed;
  if (!doc.is_object()) return fail(json::invalid_type(doc, "a map"));

  RemoteRelease release;
  const auto version = doc.find("version");
  if (version == doc.end()) return fail(json::missing_field("version"));
  auto v = json::read_text(*version);
  if (!v) return fail(std::move(v.error()));
  release.version = std::move(*v);

  if (const auto notes = doc.find("notes"); notes != doc.end() && !notes->is_null()) {
    auto n = json::read_text(*notes);
    if (!n) return fail(std::move(n.error()));
    release.notes = std::move(*n);
  }
  if (const auto date = doc.find("pub_date"); date != doc.end() && !date->is_null()) {
    // Any value that is not a string, or a string in the wrong shape, fails the whole manifest
    // even though the date is never used.
    if (!date->is_string() || !is_rfc3339(date->get_ref<const std::string&>()))
      return fail("invalid value for `pub_date`: " + json::describe(*date) +
                  " is not an RFC 3339 date and time");
  }

  const auto platforms = doc.find("platforms");
  // The flat form: with no platform map, the download entry sits in the top object itself.
  if (platforms == doc.end() || platforms->is_null()) {
    if (auto r = read_entry(doc, release); !r) return fail(std::move(r.error()));
    return release;
  }
  if (!platforms->is_object()) return fail(json::invalid_type(*platforms, "a map"));
  // `targets` is in order of preference and the first one found is used; a found entry that is
  // invalid fails the manifest rather than moving on to the next target.
  for (const auto& target : targets) {
    const auto entry = platforms->find(target);
    if (entry == platforms->end()) continue;
    if (auto r = read_entry(*entry, release); !r) return fail(std::move(r.error()));
    return release;
  }
  return fail("None of the fallback platforms `" + fallback_list(targets) +
              "` were found in the response `platforms` object");
}

}  // namespace vx::update
