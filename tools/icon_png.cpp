// Writes the default window icon as a PNG (the packaged icons/32x32.png), byte for byte the
// pixels the program carries. Uncompressed deflate keeps the writer small and the output
// reproducible; at 32 x 32 the size does not matter.
//
//   vx_icon_png OUT.png
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "config/app_context.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t crc32(const Bytes& data, std::size_t from) {
  std::uint32_t c = 0xffffffffu;
  for (std::size_t i = from; i < data.size(); ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return c ^ 0xffffffffu;
}

void be32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void chunk(Bytes& png, const char* type, const Bytes& data) {
  be32(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  be32(png, crc32(png, start));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vx_icon_png OUT.png\n";
    return 1;
  }
  const auto icon = vx::config::default_window_icon();
  Bytes raw;  // each row: filter type 0, then the row's RGBA bytes
  for (std::uint32_t y = 0; y < icon.height; ++y) {
    raw.push_back(0);
    const auto row = icon.rgba.subspan(y * icon.width * 4, icon.width * 4);
    raw.insert(raw.end(), row.begin(), row.end());
  }

  Bytes z{0x78, 0x01};
  z.push_back(0x01);  // one final stored block
  const auto len = static_cast<std::uint16_t>(raw.size());
  z.push_back(static_cast<std::uint8_t>(len));
  z.push_back(static_cast<std::uint8_t>(len >> 8));
  z.push_back(static_cast<std::uint8_t>(~len));
  z.push_back(static_cast<std::uint8_t>(~len >> 8));
  z.insert(z.end(), raw.begin(), raw.end());
  std::uint32_t a = 1, b = 0;
  for (auto byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  be32(z, (b << 16) | a);

  Bytes ihdr;
  be32(ihdr, icon.width);
  be32(ihdr, icon.height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter set, no interlace

  Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  out.close();
  if (!out) {
    std::cerr << "vx_icon_png: cannot write " << argv[1] << '\n';
    return 1;
  }
  return 0;
}
