#pragma once
// A fixture value with a few fields changed: with(clip(...), [](auto& c) { c.gain = 0; }).
namespace vx::test {

template <class T, class F>
T with(T v, F f) {
  f(v);
  return v;
}

}  // namespace vx::test
