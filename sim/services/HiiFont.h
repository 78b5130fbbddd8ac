// HII Font over the console font (sim::GlyphFont): one system font whose
// narrow characters are 8 x 19 pixels and wide ones 16 x 19, so metrics
// are the same on every host. Images handed out are pool memory the
// caller frees, the bitmap before the image.
//
// StringToImage lays a text out in one row per CR/LF-separated line; with
// EFI_HII_OUT_FLAG_WRAP a line that would overrun the caller's image
// breaks at its last space. With *Blt NULL the new image fits the text
// (no wrapping), so a caller can measure first and then draw into an
// image of its own of the reported size.
//
// Use:
//   sim::HiiFont &Font = Machine.OwnForBoot<sim::HiiFont>(Strings);
//   Font.Install();
//   ... firmware measures and draws texts ...
//   Font.GlyphRequests(u'A'), Font.Counters()
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/Protocol/HiiFont.h"
#include "sim/DeviceHandle.h"
#include "sim/BoundProtocol.h"
#include "sim/devices/GlyphFont.h"
#include "sim/services/HiiString.h"
#include "sim/Machine.h"

namespace sim {

struct HiiFontCounters {
  uint64_t GetGlyph = 0;
  // GetGlyph calls answered with EFI_WARN_UNKNOWN_GLYPH.
  uint64_t UnknownGlyphs = 0;
  uint64_t StringToImage = 0;
  uint64_t StringIdToImage = 0;
  uint64_t GetFontInfo = 0;
};

class HiiFont {
 public:
  static constexpr UINTN kLineHeight = GlyphFont::kHeight;
  // From the top of a line to the baseline of its glyphs.
  static constexpr UINTN kBaseline = GlyphFont::kBaseline;

  explicit HiiFont(HiiString &Strings);
  ~HiiFont();
  HiiFont(const HiiFont &) = delete;
  HiiFont &operator=(const HiiFont &) = delete;

  // Installs the HII Font protocol on a new handle, as the platform.
  EFI_STATUS Install();
  void Uninstall();
  EFI_HANDLE Handle() const { return m_device.Handle(); }
  EFI_HII_FONT_PROTOCOL *Protocol() { return &m_protocol.Interface; }

  // GetGlyph calls for one character, and for all.
  uint64_t GlyphRequests(CHAR16 Char) const;
  const std::map<CHAR16, uint64_t> &GlyphRequestCounts() const { return m_glyphRequests; }
  const HiiFontCounters &Counters() const { return m_counters; }
  void ResetCounters();

 private:
  friend struct HiiFontServices;
  struct Layout;
  struct Canvas;

  // StringToImage's work, also for StringIdToImage.
  EFI_STATUS Render(EFI_HII_OUT_FLAGS Flags, const CHAR16 *String, const EFI_FONT_DISPLAY_INFO *Info,
                    EFI_IMAGE_OUTPUT **Blt, UINTN X, UINTN Y, EFI_HII_ROW_INFO **RowInfo, UINTN *RowInfoSize,
                    UINTN *ColumnInfo);
  EFI_STATUS StringIdToImage(EFI_HII_OUT_FLAGS Flags, EFI_HII_HANDLE List, EFI_STRING_ID Id, const CHAR8 *Language,
                             const EFI_FONT_DISPLAY_INFO *Info, EFI_IMAGE_OUTPUT **Blt, UINTN X, UINTN Y,
                             EFI_HII_ROW_INFO **RowInfo, UINTN *RowInfoSize, UINTN *ColumnInfo);
  EFI_STATUS GetGlyph(CHAR16 Char, const EFI_FONT_DISPLAY_INFO *Info, EFI_IMAGE_OUTPUT **Blt, UINTN *Baseline);
  EFI_STATUS GetFontInfo(EFI_FONT_HANDLE *FontHandle, const EFI_FONT_DISPLAY_INFO *In,
                         EFI_FONT_DISPLAY_INFO **Out, const CHAR16 *String);

  Layout LayOut(const std::u16string &Text, EFI_HII_OUT_FLAGS Flags, bool Limited, UINTN Limit) const;
  EFI_STATUS NewImage(UINTN Width, UINTN Height, EFI_IMAGE_OUTPUT **Image);
  EFI_STATUS ReportRows(const Layout &L, UINTN Rows, EFI_HII_ROW_INFO **RowInfo, UINTN *RowInfoSize);
  std::string SystemLanguage(EFI_HII_HANDLE List) const;

  Machine &m_machine;
  HiiString &m_strings;
  DeviceHandle m_device;
  BoundProtocol<EFI_HII_FONT_PROTOCOL, HiiFont> m_protocol;

  std::map<CHAR16, uint64_t> m_glyphRequests;
  HiiFontCounters m_counters;
};

}  // namespace sim
