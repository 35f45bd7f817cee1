#pragma once
// Numbers, expressions and quoted text as they are written into FFmpeg filter graphs.
//
// Templates follow one convention: "{}" takes the next value, "{N}" the value N; values are
// handed over already written, with `fixed` for "{:.N}", `shortest` for a bare fractional
// "{}" and `integer` for whole numbers.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vx::exporter {

// Exactly `decimals` digits after the point, to the nearest; a value that comes out as zero
// is written without a minus sign ("0.000", never "-0.000").
std::string fixed(double v, int decimals);

// The shortest decimal that reads back as the same double, never with an exponent:
// 1 for 1.0, 0.95 for 0.95.
std::string shortest(double v);

std::string integer(std::int64_t v);
std::string integer(std::uint64_t v);
inline std::string integer(std::uint32_t v) { return integer(std::uint64_t{v}); }

// Nearest whole number, halves away from zero; saturates at the int64 range, NaN gives 0.
std::int64_t round_whole(double v);

// A computed pixel size from half of it: rounded, doubled, never below 2.
std::int64_t even_pixels(double half);
// A computed pixel offset from half of it: rounded, doubled, never below 0 (an edge that
// should be 0 stays 0).
std::int64_t even_offset(double half);

// a moving to b as the eased progress e runs from 0 to 1: a constant when they are equal.
std::string anim_value_expr(double a, double b, std::string_view e);

// The eased form of a 0..1 progress expression; unknown names are linear.
std::string easing_expr(std::string_view easing, std::string_view progress);

// Text or a path for use as one option value inside a filter graph, such that it reaches the
// filter unchanged: escaped once for the option parser (\ ' : and white space) and once more
// for the graph parser (\ ' [ ] , ; and white space). Plain paths come out as they are.
std::string quote_filter_text(std::string_view text);

// Fills a template: "{}" is the next value, "{N}" the value N.
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> values);

}  // namespace vx::exporter
