/*
 * Turns a UTF-16 code unit into a one-bit cell bitmap and keeps it for the rest of the process.
 * Get looks in the cache and on a miss calls Rasterise, which tries a blank, then the line and
 * block characters drawn by code, then the FreeType face, and last a hollow box. The constructor
 * settles on the first font that is readable and that FreeType accepts; with none, m_face stays
 * null. Pixels are written through Set, which clips them to the cell. The cache has no lock, so
 * calls to Get belong on one thread.
 */
#include "sim/devices/GlyphFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <unistd.h>

#include <cstdlib>

namespace sim {

namespace {

// The constructor's Candidates array has room for these two and the override; a further path needs
// a larger array.
constexpr const char *kFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/TTF/DejaVuSansMono.ttf",
};
// DejaVu Sans Mono at 13 pixels per em advances 7.8 pixels: one 8-pixel
// cell.
constexpr int kPixelsPerEm = 13;

// Arms of a line-drawing character, each 0 (none), 1 (single), 2 (double):
// up, down, left, right.
struct Arms {
  char16_t Char;
  uint8_t Up, Down, Left, Right;
};
// Searched by value, so the order is free. 0x255E, for example, is {1, 1, 0, 2}: single up and
// down, nothing left, double right.
constexpr Arms kLineCharacters[] = {
    {0x2500, 0, 0, 1, 1}, {0x2502, 1, 1, 0, 0}, {0x250C, 0, 1, 0, 1}, {0x2510, 0, 1, 1, 0},
    {0x2514, 1, 0, 0, 1}, {0x2518, 1, 0, 1, 0}, {0x251C, 1, 1, 0, 1}, {0x2524, 1, 1, 1, 0},
    {0x252C, 0, 1, 1, 1}, {0x2534, 1, 0, 1, 1}, {0x253C, 1, 1, 1, 1}, {0x2550, 0, 0, 2, 2},
    {0x2551, 2, 2, 0, 0}, {0x2552, 0, 1, 0, 2}, {0x2553, 0, 2, 0, 1}, {0x2554, 0, 2, 0, 2},
    {0x2555, 0, 1, 2, 0}, {0x2556, 0, 2, 1, 0}, {0x2557, 0, 2, 2, 0}, {0x2558, 1, 0, 0, 2},
    {0x2559, 2, 0, 0, 1}, {0x255A, 2, 0, 0, 2}, {0x255B, 1, 0, 2, 0}, {0x255C, 2, 0, 1, 0},
    {0x255D, 2, 0, 2, 0}, {0x255E, 1, 1, 0, 2}, {0x255F, 2, 2, 0, 1}, {0x2560, 2, 2, 0, 2},
    {0x2561, 1, 1, 2, 0}, {0x2562, 2, 2, 1, 0}, {0x2563, 2, 2, 2, 0}, {0x2564, 0, 1, 2, 2},
    {0x2565, 0, 2, 1, 1}, {0x2566, 0, 2, 2, 2}, {0x2567, 1, 0, 2, 2}, {0x2568, 2, 0, 1, 1},
    {0x2569, 2, 0, 2, 2}, {0x256A, 1, 1, 2, 2}, {0x256B, 2, 2, 1, 1}, {0x256C, 2, 2, 2, 2},
};

// Clipping matters for font glyphs, whose bitmaps may overhang the cell. X = 3 sets bit 0x1000, as
// bit 15 is the leftmost pixel.
void Set(GlyphFont::Glyph &G, int X, int Y) {
  if (X >= 0 && X < G.Width && Y >= 0 && Y < GlyphFont::kHeight) {
    G.Rows[Y] |= static_cast<uint16_t>(0x8000u >> X);
  }
}

// Both ends are included; nothing is drawn if From is greater than To.
void VerticalLine(GlyphFont::Glyph &G, int X, int From, int To) {
  for (int Y = From; Y <= To; Y++) {
    Set(G, X, Y);
  }
}

void HorizontalLine(GlyphFont::Glyph &G, int Y, int From, int To) {
  for (int X = From; X <= To; X++) {
    Set(G, X, Y);
  }
}

// In a narrow cell the box spans columns 1-6 and rows 3-15; the margin keeps neighbouring boxes
// apart.
void HollowBox(GlyphFont::Glyph &G) {
  HorizontalLine(G, 3, 1, G.Width - 2);
  HorizontalLine(G, GlyphFont::kHeight - 4, 1, G.Width - 2);
  VerticalLine(G, 1, 3, GlyphFont::kHeight - 4);
  VerticalLine(G, G.Width - 2, 3, GlyphFont::kHeight - 4);
}

}  // namespace

GlyphFont &GlyphFont::Instance() {
  static GlyphFont Font;
  return Font;
}

GlyphFont::GlyphFont() {
  FT_Library Library = nullptr;
  if (FT_Init_FreeType(&Library) != 0) {
    return;
  }
  m_library = Library;
  std::string Candidates[3];
  size_t Count = 0;
  // An override that cannot be opened is passed over and the built-in paths are still tried.
  if (const char *Override = std::getenv("KOVA_SIM_CONSOLE_FONT")) {
    Candidates[Count++] = Override;
  }
  for (const char *File : kFontFiles) {
    Candidates[Count++] = File;
  }
  for (size_t K = 0; K < Count; K++) {
    FT_Face Face = nullptr;
    if (access(Candidates[K].c_str(), R_OK) == 0 && FT_New_Face(Library, Candidates[K].c_str(), 0, &Face) == 0) {
      // A width of 0 tells FreeType to use the height for both.
      FT_Set_Pixel_Sizes(Face, 0, kPixelsPerEm);
      m_face = Face;
      m_path = Candidates[K];
      return;
    }
  }
}

// The face goes first: FT_Done_FreeType also frees the library's remaining faces, so the other
// order would release it twice.
GlyphFont::~GlyphFont() {
  if (m_face != nullptr) {
    FT_Done_Face(static_cast<FT_Face>(m_face));
  }
  if (m_library != nullptr) {
    FT_Done_FreeType(static_cast<FT_Library>(m_library));
  }
}

// 0x303F is a half-width character inside a wide block, and the half-width forms from 0xFF61 on
// stay narrow too.
bool GlyphFont::IsWide(char16_t C) {
  return (C >= 0x1100 && C <= 0x115F) || (C >= 0x2E80 && C <= 0xA4CF && C != 0x303F) ||
         (C >= 0xAC00 && C <= 0xD7A3) || (C >= 0xF900 && C <= 0xFAFF) || (C >= 0xFE30 && C <= 0xFE4F) ||
         (C >= 0xFF00 && C <= 0xFF60) || (C >= 0xFFE0 && C <= 0xFFE6);
}

bool GlyphFont::DrawLineCharacter(char16_t C, Glyph &G) {
  constexpr int Cx = 3, Cy = 9, Bottom = kHeight - 1, Right = kNarrowWidth - 1;
  for (const Arms &A : kLineCharacters) {
    if (A.Char != C) {
      continue;
    }
    // Singles run through the centre; doubles one pixel either side.
    auto Vertical = [&](uint8_t Weight, int From, int To) {
      if (Weight == 1) {
        VerticalLine(G, Cx, From, To);
      } else if (Weight == 2) {
        VerticalLine(G, Cx - 1, From, To);
        VerticalLine(G, Cx + 1, From, To);
      }
    };
    auto Horizontal = [&](uint8_t Weight, int From, int To) {
      if (Weight == 1) {
        HorizontalLine(G, Cy, From, To);
      } else if (Weight == 2) {
        HorizontalLine(G, Cy - 1, From, To);
        HorizontalLine(G, Cy + 1, From, To);
      }
    };
    // A double arm runs one pixel past the centre to meet the outer stroke of a crossing double.
    // For 0x2554 the verticals in columns 2 and 4 start at row 8, and the horizontals in rows 8
    // and 10 start at column 2. The far ends touch the cell's edge, so neighbours join.
    Vertical(A.Up, 0, Cy + (A.Up == 2 ? 1 : 0));
    Vertical(A.Down, Cy - (A.Down == 2 ? 1 : 0), Bottom);
    Horizontal(A.Left, 0, Cx + (A.Left == 2 ? 1 : 0));
    Horizontal(A.Right, Cx - (A.Right == 2 ? 1 : 0), Right);
    return true;
  }
  // Block elements.
  for (int Y = 0; Y < kHeight; Y++) {
    for (int X = 0; X < kNarrowWidth; X++) {
      bool On;
      switch (C) {
        case 0x2588: On = true; break;                       // full block
        // The height is odd: the upper half takes rows 0-8 and the lower half rows 9-18, without
        // gap or overlap.
        case 0x2580: On = Y < kHeight / 2; break;            // upper half
        case 0x2584: On = Y >= kHeight / 2; break;           // lower half
        case 0x258C: On = X < kNarrowWidth / 2; break;       // left half
        case 0x2590: On = X >= kNarrowWidth / 2; break;      // right half
        // Sets one pixel in four; the dark shade is its exact complement. The pattern repeats
        // every four columns, so it runs on across a row of cells.
        case 0x2591: On = (X + 2 * Y) % 4 == 0; break;       // light shade
        case 0x2592: On = (X + Y) % 2 == 0; break;           // medium shade
        case 0x2593: On = (X + 2 * Y) % 4 != 0; break;       // dark shade
        // Reached at the first pixel, so G is still untouched when the caller turns to the font.
        default: return false;
      }
      if (On) {
        Set(G, X, Y);
      }
    }
  }
  return true;
}

GlyphFont::Glyph GlyphFont::Rasterise(char16_t C) const {
  Glyph G;
  G.Width = IsWide(C) ? kWideWidth : kNarrowWidth;
  if (C == u' ' || C == 0) {
    return G;
  }
  if (DrawLineCharacter(C, G)) {
    return G;
  }
  auto *Face = static_cast<FT_Face>(m_face);
  // Index 0 is FreeType's missing glyph, so a null face and a character the font lacks take the
  // same path, and the null face is never dereferenced.
  FT_UInt Index = Face != nullptr ? FT_Get_Char_Index(Face, C) : 0;
  if (Index == 0 || FT_Load_Glyph(Face, Index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0 ||
      Face->glyph->bitmap.pixel_mode != FT_PIXEL_MODE_MONO) {
    G.Known = false;
    HollowBox(G);
    return G;
  }
  const FT_Bitmap &Bitmap = Face->glyph->bitmap;
  int Left = Face->glyph->bitmap_left;
  // bitmap_top counts upwards from the baseline: a glyph with a top of 10 starts at row 4.
  int Top = kBaseline - Face->glyph->bitmap_top;
  for (unsigned Row = 0; Row < Bitmap.rows; Row++) {
    // Rows are pitch bytes apart, padding included, and pitch is signed. Bits run from the high
    // end: column 10 is bit 5 of byte 1.
    const unsigned char *Line = Bitmap.buffer + static_cast<long>(Row) * Bitmap.pitch;
    for (unsigned Column = 0; Column < Bitmap.width; Column++) {
      if ((Line[Column / 8] >> (7 - Column % 8)) & 1) {
        Set(G, Left + static_cast<int>(Column), Top + static_cast<int>(Row));
      }
    }
  }
  return G;
}

// Boxes for unknown characters are cached as well. The returned reference stays valid, as
// unordered_map does not move its elements when it grows and nothing is erased.
const GlyphFont::Glyph &GlyphFont::Get(char16_t C) {
  auto It = m_cache.find(C);
  if (It == m_cache.end()) {
    It = m_cache.emplace(C, Rasterise(C)).first;
  }
  return It->second;
}

}  // namespace sim
