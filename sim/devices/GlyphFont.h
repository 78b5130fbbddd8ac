// The platform's console font: narrow glyphs of 8 x 19 pixels and wide
// (East Asian) glyphs of 16 x 19, one bit per pixel, as a firmware font
// package holds them. They are rasterised once per process from a
// monospace TrueType font with FreeType; the line-drawing and block
// characters are drawn so that they join from cell to cell. Without the
// font file every printable character becomes a hollow box, so layouts
// stay visible.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace sim {

class GlyphFont {
 public:
  static constexpr int kNarrowWidth = 8;
  static constexpr int kWideWidth = 16;
  static constexpr int kHeight = 19;
  // Rows from the top of a cell to the baseline; the rest is for descenders.
  static constexpr int kBaseline = 14;

  struct Glyph {
    int Width = kNarrowWidth;
    // Known is false for a character the font lacks (the box is drawn).
    bool Known = true;
    // One row per line, the leftmost pixel in bit 15.
    std::array<uint16_t, kHeight> Rows = {};
    bool Pixel(int X, int Y) const { return (Rows[Y] >> (15 - X)) & 1; }
  };

  static GlyphFont &Instance();

  const Glyph &Get(char16_t Char);
  static bool IsWide(char16_t Char);
  bool HasFontFile() const { return m_face != nullptr; }
  const std::string &FontPath() const { return m_path; }

 private:
  GlyphFont();
  ~GlyphFont();
  Glyph Rasterise(char16_t Char) const;
  static bool DrawLineCharacter(char16_t Char, Glyph &G);

  void *m_library = nullptr;
  void *m_face = nullptr;
  std::string m_path;
  std::unordered_map<char16_t, Glyph> m_cache;
};

}  // namespace sim
