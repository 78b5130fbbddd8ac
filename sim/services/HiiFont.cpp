/*
 * Lays UTF-16 text out in rows, draws it glyph by glyph into a new bitmap, the caller's bitmap or
 * the screen, and answers glyph and font queries, all from the one GlyphFont. A call enters
 * through HiiFontServices, which recovers the HiiFont and forwards to its private method.
 * StringIdToImage looks its text up in HiiString and joins StringToImage in Render; there LayOut
 * places the characters, Render hides those that are clipped, Canvas draws the rest and ReportRows
 * describes the rows. NewImage makes the images for Render and GetGlyph. Counters and
 * per-character request counts add up until ResetCounters.
 */
#include "sim/services/HiiFont.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Guid/GlobalVariable.h"
#include "sim/InterfaceList.h"
#include "sim/Text.h"
#include "sim/TraceLog.h"
#include "sim/services/VariableStore.h"

namespace sim {

namespace {

using Pixel = EFI_GRAPHICS_OUTPUT_BLT_PIXEL;

// All bits set, so it cannot be mistaken for a real x, not even 0. Callers see this value too, in
// ColumnInfo.
constexpr UINTN kNotShown = ~UINTN(0);
constexpr Pixel kWhite = {0xFF, 0xFF, 0xFF, 0};
constexpr Pixel kBlack = {0, 0, 0, 0};
constexpr UINT16 kSystemFontSize = GlyphFont::kHeight;
// The handle GetFontInfo gives the one font.
EFI_FONT_HANDLE SystemFontHandle() {
  // Only the address matters: it is non-null and the same on each call. GetFontInfo takes a
  // non-null handle to mean that the font was already given.
  static int Token;
  return &Token;
}

bool IsLineBreak(CHAR16 C) { return C == u'\r' || C == u'\n'; }

struct Colours {
  Pixel Foreground = kWhite;
  Pixel Background = kBlack;
};

// Null Info gives white on black. Otherwise each colour comes from Info, unless its SYS bit asks
// for the system colour, which is the default in Colours.
Colours ColoursOf(const EFI_FONT_DISPLAY_INFO *Info) {
  Colours C;
  if (Info != nullptr) {
    if ((Info->FontInfoMask & EFI_FONT_INFO_SYS_FORE_COLOR) == 0) {
      C.Foreground = Info->ForegroundColor;
    }
    if ((Info->FontInfoMask & EFI_FONT_INFO_SYS_BACK_COLOR) == 0) {
      C.Background = Info->BackgroundColor;
    }
  }
  return C;
}

}  // namespace

// Where every character of a text goes: its row and its x in the row.
struct HiiFont::Layout {
  struct Row {
    // An index into the text. The row after a final line break starts at the text's length: "a"
    // and a line feed give a second row with Start and End 2 and Width 0.
    size_t Start;
    size_t End;  // last character, inclusive (Start for an empty row)
    UINTN Width;
  };
  std::vector<Row> Rows;
  // Measured from the text's left edge; Render adds its X. Render also writes kNotShown here for
  // characters lost to clipping.
  std::vector<UINTN> Column;  // per character, kNotShown when not drawn
  // Meaningful only where Column holds a position.
  std::vector<size_t> RowOf;
  UINTN Widest = 0;
};

// Pixels being drawn on: the caller's bitmap, a new one, or a copy of a
// part of the screen. Coordinates are the image's; Origin is where the
// buffer starts in them, Limit where drawing stops.
struct HiiFont::Canvas {
  // Must hold Stride pixels for each row from OriginY to LimitY, and Stride must span OriginX to
  // LimitX: Draw checks against Origin and Limit only.
  Pixel *Bits = nullptr;
  UINTN Stride = 0;
  UINTN OriginX = 0, OriginY = 0;
  UINTN LimitX = 0, LimitY = 0;

  void Draw(const GlyphFont::Glyph &G, UINTN X, UINTN Y, const Colours &C, bool Transparent) const {
    for (int Row = 0; Row < GlyphFont::kHeight; Row++) {
      UINTN Py = Y + Row;
      if (Py < OriginY || Py >= LimitY) {
        continue;
      }
      for (int Col = 0; Col < G.Width; Col++) {
        UINTN Px = X + Col;
        if (Px < OriginX || Px >= LimitX) {
          continue;
        }
        bool On = G.Pixel(Col, Row);
        if (On || !Transparent) {
          // With OriginX 100, OriginY 50 and Stride 30, image pixel (105, 52) is entry 2 * 30 + 5
          // = 65. When Transparent, pixels that are off keep what the buffer held.
          Bits[(Py - OriginY) * Stride + (Px - OriginX)] = On ? C.Foreground : C.Background;
        }
      }
    }
  }
};

// The functions of the interface table: each finds its service from This.
struct HiiFontServices {
  using Bound = BoundProtocol<EFI_HII_FONT_PROTOCOL, HiiFont>;

  static EFI_STATUS EFIAPI StringToImage(const EFI_HII_FONT_PROTOCOL *This, EFI_HII_OUT_FLAGS Flags,
                                         const CHAR16 *String, const EFI_FONT_DISPLAY_INFO *StringInfo,
                                         EFI_IMAGE_OUTPUT **Blt, UINTN BltX, UINTN BltY,
                                         EFI_HII_ROW_INFO **RowInfoArray, UINTN *RowInfoArraySize,
                                         UINTN *ColumnInfoArray) {
    HiiFont *Self = Bound::From(This, "HiiFont.StringToImage");
    if (Self == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // Counted here and not in Render, since StringIdToImage also ends in Render and has a counter
    // of its own.
    Self->m_counters.StringToImage++;
    return Self->Render(Flags, String, StringInfo, Blt, BltX, BltY, RowInfoArray, RowInfoArraySize, ColumnInfoArray);
  }
  static EFI_STATUS EFIAPI StringIdToImage(const EFI_HII_FONT_PROTOCOL *This, EFI_HII_OUT_FLAGS Flags,
                                           EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, const CHAR8 *Language,
                                           const EFI_FONT_DISPLAY_INFO *StringInfo, EFI_IMAGE_OUTPUT **Blt,
                                           UINTN BltX, UINTN BltY, EFI_HII_ROW_INFO **RowInfoArray,
                                           UINTN *RowInfoArraySize, UINTN *ColumnInfoArray) {
    HiiFont *Self = Bound::From(This, "HiiFont.StringIdToImage");
    return Self ? Self->StringIdToImage(Flags, PackageList, StringId, Language, StringInfo, Blt, BltX, BltY,
                                        RowInfoArray, RowInfoArraySize, ColumnInfoArray)
                : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI GetGlyph(const EFI_HII_FONT_PROTOCOL *This, CHAR16 Char,
                                    const EFI_FONT_DISPLAY_INFO *StringInfo, EFI_IMAGE_OUTPUT **Blt,
                                    UINTN *Baseline) {
    HiiFont *Self = Bound::From(This, "HiiFont.GetGlyph");
    return Self ? Self->GetGlyph(Char, StringInfo, Blt, Baseline) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI GetFontInfo(const EFI_HII_FONT_PROTOCOL *This, EFI_FONT_HANDLE *FontHandle,
                                       const EFI_FONT_DISPLAY_INFO *StringInfoIn,
                                       EFI_FONT_DISPLAY_INFO **StringInfoOut, const CHAR16 *String) {
    HiiFont *Self = Bound::From(This, "HiiFont.GetFontInfo");
    return Self ? Self->GetFontInfo(FontHandle, StringInfoIn, StringInfoOut, String) : EFI_INVALID_PARAMETER;
  }
};

// Binds the service to the machine that is current at construction. The owner and the functions
// are in place before Install can publish the interface.
HiiFont::HiiFont(HiiString &Strings) : m_machine(CurrentMachine()), m_strings(Strings), m_device(m_machine) {
  m_protocol.Owner = this;
  m_protocol.Interface.StringToImage = HiiFontServices::StringToImage;
  m_protocol.Interface.StringIdToImage = HiiFontServices::StringIdToImage;
  m_protocol.Interface.GetGlyph = HiiFontServices::GetGlyph;
  m_protocol.Interface.GetFontInfo = HiiFontServices::GetFontInfo;
}

// The published interface is a member of this object, so it is withdrawn before the object's
// memory goes.
HiiFont::~HiiFont() { Uninstall(); }

EFI_STATUS HiiFont::Install() {
  InterfaceList Interfaces;
  Interfaces.Add(gEfiHiiFontProtocolGuid, &m_protocol.Interface);
  EFI_STATUS Status = m_device.Install(Interfaces);
  return Status;
}

void HiiFont::Uninstall() {
  InterfaceList Interfaces;
  Interfaces.Add(gEfiHiiFontProtocolGuid, &m_protocol.Interface);
  m_device.Uninstall(Interfaces);
}

uint64_t HiiFont::GlyphRequests(CHAR16 Char) const {
  auto It = m_glyphRequests.find(Char);
  return It == m_glyphRequests.end() ? 0 : It->second;
}

void HiiFont::ResetCounters() {
  m_counters = HiiFontCounters();
  m_glyphRequests.clear();
}

// The pixels are left as the pool gave them, so whoever calls this must fill them. *Image is
// written only on success.
EFI_STATUS HiiFont::NewImage(UINTN Width, UINTN Height, EFI_IMAGE_OUTPUT **Image) {
  // Allocated in the caller's name: the caller frees both.
  EFI_BOOT_SERVICES *Bs = m_machine.BootServices();
  VOID *Bitmap = nullptr;
  VOID *Output = nullptr;
  // EFI_IMAGE_OUTPUT keeps its sizes in 16 bits, so larger ones are refused before they could be
  // cut short below. Empty text at X 0 gives a width of 0, and one pixel is then allocated so that
  // there is still a bitmap to free.
  if (Width > 0xFFFF || Height > 0xFFFF ||
      EFI_ERROR(Bs->AllocatePool(EfiBootServicesData, std::max<UINTN>(1, Width * Height) * sizeof(Pixel), &Bitmap))) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Bs->AllocatePool(EfiBootServicesData, sizeof(EFI_IMAGE_OUTPUT), &Output))) {
    // Nobody else knows of the bitmap yet, so it has to be released here.
    Bs->FreePool(Bitmap);
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Out = static_cast<EFI_IMAGE_OUTPUT *>(Output);
  Out->Width = static_cast<UINT16>(Width);
  Out->Height = static_cast<UINT16>(Height);
  Out->Image.Bitmap = static_cast<Pixel *>(Bitmap);
  *Image = Out;
  return EFI_SUCCESS;
}

EFI_STATUS HiiFont::GetGlyph(CHAR16 Char, const EFI_FONT_DISPLAY_INFO *Info, EFI_IMAGE_OUTPUT **Blt,
                             UINTN *Baseline) {
  m_counters.GetGlyph++;
  // Counted before the arguments are checked, so refused calls are included. Characters drawn by
  // Render do not pass here and are not counted.
  m_glyphRequests[Char]++;
  if (Blt == nullptr || *Blt != nullptr) {
    m_machine.Trace().Fault("HiiFont.GetGlyph: Blt is NULL or *Blt is not");
    return EFI_INVALID_PARAMETER;
  }
  const GlyphFont::Glyph &G = GlyphFont::Instance().Get(Char);
  EFI_IMAGE_OUTPUT *Image = nullptr;
  EFI_STATUS Status = NewImage(G.Width, kLineHeight, &Image);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Canvas C;
  C.Bits = Image->Image.Bitmap;
  C.Stride = Image->Width;
  C.LimitX = Image->Width;
  C.LimitY = Image->Height;
  // The image is exactly the glyph's size, so drawing it opaque sets each pixel of the new bitmap.
  C.Draw(G, 0, 0, ColoursOf(Info), false);
  *Blt = Image;
  if (Baseline != nullptr) {
    *Baseline = kBaseline;
  }
  // A warning, not an error: the image has been handed out all the same and the caller must free
  // it.
  if (!G.Known) {
    m_counters.UnknownGlyphs++;
    return EFI_WARN_UNKNOWN_GLYPH;
  }
  return EFI_SUCCESS;
}

// Works from left to right with X as the next free column. Limit matters only when Limited and the
// WRAP flag are both set; otherwise rows end at line breaks alone. Since the last row is closed
// after the loop, even empty text has one row, of width 0.
HiiFont::Layout HiiFont::LayOut(const std::u16string &Text, EFI_HII_OUT_FLAGS Flags, bool Limited,
                                UINTN Limit) const {
  Layout L;
  L.Column.assign(Text.size(), kNotShown);
  L.RowOf.assign(Text.size(), 0);
  GlyphFont &Font = GlyphFont::Instance();
  const bool Wrap = Limited && (Flags & EFI_HII_OUT_FLAG_WRAP) != 0;
  size_t Start = 0;
  UINTN X = 0;
  size_t LastSpace = std::u16string::npos;
  UINTN XAtSpace = 0;
  // A line with no space to break at is cut where it overruns, up to its
  // next space or line break.
  bool Overrun = false;
  auto EndRow = [&](size_t EndExclusive, UINTN Width) {
    // Start is inclusive and EndExclusive is not. An empty row takes End from Start, because
    // subtracting 1 would point before the row, or wrap around at index 0. Start and X are left
    // for the code that begins the next row.
    L.Rows.push_back({Start, EndExclusive > Start ? EndExclusive - 1 : Start, Width});
    L.Widest = std::max(L.Widest, Width);
  };
  for (size_t I = 0; I < Text.size(); I++) {
    CHAR16 C = Text[I];
    if (IsLineBreak(C)) {
      // X does not move and Column keeps kNotShown, so the text on both sides joins up in one row.
      if (Flags & EFI_HII_IGNORE_LINE_BREAK) {
        continue;
      }
      EndRow(I, X);
      // CR LF is one break; LF CR makes two, with an empty row between them.
      if (C == u'\r' && I + 1 < Text.size() && Text[I + 1] == u'\n') {
        I++;
      }
      Start = I + 1;
      X = 0;
      LastSpace = std::u16string::npos;
      Overrun = false;
      continue;
    }
    const GlyphFont::Glyph &G = Font.Get(C);
    if (!G.Known && (Flags & EFI_HII_IGNORE_IF_NO_GLYPH)) {
      continue;
    }
    // With Limit 40 and 8-pixel glyphs, "ab cdef" puts d at 32, and e would end at 48. The row
    // closes before the space as characters 0 to 1, width 16, and c starts again at 0 on the next
    // row, which becomes 3 to 6, width 32.
    if (Wrap && !Overrun && X + G.Width > Limit) {
      if (LastSpace != std::u16string::npos) {
        EndRow(LastSpace, XAtSpace);
        // The space was placed before the break was known. It now belongs to neither row.
        L.Column[LastSpace] = kNotShown;
        Start = LastSpace + 1;
        X = 0;
        I = LastSpace;  // lay the rest of the line out again on the new row
        LastSpace = std::u16string::npos;
        continue;
      }
      // With Limit 40, "abcdefg hi" shows a to e, hides f and g, and starts a new row at h. The
      // cut row still runs to index 6 but has width 40.
      Overrun = true;
    }
    if (Overrun) {
      L.Column[I] = kNotShown;
      if (C == u' ') {
        EndRow(I, X);
        Start = I + 1;
        X = 0;
        Overrun = false;
      }
      continue;
    }
    if (C == u' ') {
      // Remembers the x before the space, so that a row broken here does not count the space in
      // its width.
      LastSpace = I;
      XAtSpace = X;
    }
    L.Column[I] = X;
    // Rows holds only the finished rows, so its size is the index of the row being filled. A
    // character moved by wrapping gets its new row here.
    L.RowOf[I] = L.Rows.size();
    X += G.Width;
  }
  EndRow(Text.size(), X);
  return L;
}

// Describes the first Rows rows, those Render found to show. The count is given even when the
// caller wants no row array.
EFI_STATUS HiiFont::ReportRows(const Layout &L, UINTN Rows, EFI_HII_ROW_INFO **RowInfo, UINTN *RowInfoSize) {
  if (RowInfoSize != nullptr) {
    *RowInfoSize = Rows;
  }
  if (RowInfo == nullptr) {
    return EFI_SUCCESS;
  }
  *RowInfo = nullptr;
  VOID *Buffer = nullptr;
  // Room for at least one entry, so that with no rows showing the caller still gets a buffer to
  // free.
  if (EFI_ERROR(m_machine.BootServices()->AllocatePool(EfiBootServicesData,
                                                       std::max<UINTN>(1, Rows) * sizeof(EFI_HII_ROW_INFO), &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Info = static_cast<EFI_HII_ROW_INFO *>(Buffer);
  for (UINTN R = 0; R < Rows; R++) {
    Info[R].StartIndex = L.Rows[R].Start;
    Info[R].EndIndex = L.Rows[R].End;
    Info[R].LineHeight = kLineHeight;
    // The width as laid out, before anything is clipped at the image's right edge.
    Info[R].LineWidth = L.Rows[R].Width;
    Info[R].BaselineOffset = kBaseline;
  }
  *RowInfo = Info;
  return EFI_SUCCESS;
}

// The steps depend on each other: wrapping needs the width of the caller's image, a new image
// needs the finished layout, and the screen area can be sized only once clipping has settled which
// characters show.
EFI_STATUS HiiFont::Render(EFI_HII_OUT_FLAGS Flags, const CHAR16 *String, const EFI_FONT_DISPLAY_INFO *Info,
                           EFI_IMAGE_OUTPUT **Blt, UINTN X, UINTN Y, EFI_HII_ROW_INFO **RowInfo, UINTN *RowInfoSize,
                           UINTN *ColumnInfo) {
  const bool ToScreen = (Flags & EFI_HII_DIRECT_TO_SCREEN) != 0;
  // For the screen *Blt is required, since it carries the Screen to draw on and its Width and
  // Height. WRAP and CLIP_CLEAN_X exclude each other.
  if (String == nullptr || Blt == nullptr || (ToScreen && *Blt == nullptr) ||
      ((Flags & EFI_HII_OUT_FLAG_WRAP) && (Flags & EFI_HII_OUT_FLAG_CLIP_CLEAN_X))) {
    m_machine.Trace().Fault("HiiFont.StringToImage: bad String, Blt or flags 0x%X", Flags);
    return EFI_INVALID_PARAMETER;
  }
  // Taken now, because NewImage sets *Blt further down.
  const bool Fresh = *Blt == nullptr;
  if (!Fresh && !ToScreen && (*Blt)->Image.Bitmap == nullptr) {
    m_machine.Trace().Fault("HiiFont.StringToImage: the image has no bitmap");
    return EFI_INVALID_PARAMETER;
  }
  const std::u16string Text = ToU16(String);
  UINTN Width = Fresh ? 0 : (*Blt)->Width;
  UINTN Height = Fresh ? 0 : (*Blt)->Height;
  // An X at or past the right edge leaves a limit of 0 instead of wrapping below zero. A new image
  // has no limit, so the WRAP flag has no effect on it.
  Layout L = LayOut(Text, Flags, !Fresh, Width > X ? Width - X : 0);
  if (Fresh) {
    // X and Y are kept as margins to the left and above, so the text sits at the same coordinates
    // as in an image of the caller's.
    Width = X + L.Widest;
    Height = Y + L.Rows.size() * kLineHeight;
    EFI_STATUS Status = NewImage(Width, Height, Blt);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  EFI_IMAGE_OUTPUT *Image = *Blt;
  const bool Transparent = (Flags & EFI_HII_OUT_FLAG_TRANSPARENT) != 0;
  const Colours Colour = ColoursOf(Info);

  // Rows that show: all of a new image's; in the caller's those starting
  // inside it (wholly inside with CLIP_CLEAN_Y).
  UINTN Rows = 0;
  // With Y 0, Height 50 and 19-pixel lines, rows start at 0, 19 and 38, and all three count. With
  // CLIP_CLEAN_Y the third is left out, since it would end at 57.
  while (Rows < L.Rows.size()) {
    UINTN Top = Y + Rows * kLineHeight;
    if (Top >= Height || ((Flags & EFI_HII_OUT_FLAG_CLIP_CLEAN_Y) && Top + kLineHeight > Height)) {
      break;
    }
    Rows++;
  }
  // Becomes the right edge of what is really drawn, never past Width; it sets how wide a piece of
  // the screen is copied.
  UINTN Right = X;
  for (size_t I = 0; I < Text.size(); I++) {
    if (L.Column[I] == kNotShown) {
      continue;
    }
    UINTN Left = X + L.Column[I];
    UINTN GlyphWidth = GlyphFont::Instance().Get(Text[I]).Width;
    // With Width 20 and X 0, a narrow glyph at 16 would end at 24. CLIP_CLEAN_X drops it whole;
    // otherwise Draw cuts it after 4 columns.
    if (L.RowOf[I] >= Rows || Left >= Width ||
        ((Flags & EFI_HII_OUT_FLAG_CLIP_CLEAN_X) && Left + GlyphWidth > Width)) {
      L.Column[I] = kNotShown;
      continue;
    }
    Right = std::max(Right, std::min(Width, Left + GlyphWidth));
  }

  // The screen is drawn through a copy of the text's area.
  std::vector<Pixel> Area;
  Canvas C;
  C.LimitX = Width;
  C.LimitY = Height;
  UINTN AreaBottom = std::min(Height, Y + Rows * kLineHeight);
  if (ToScreen) {
    C.OriginX = X;
    C.OriginY = Y;
    C.LimitX = Right;
    C.LimitY = AreaBottom;
    // Right and AreaBottom can lie at or before X and Y when nothing shows. The differences are
    // unsigned, so they are held at 0, and one pixel keeps Area from being empty.
    C.Stride = Right > X ? Right - X : 0;
    Area.resize(std::max<UINTN>(1, C.Stride * (AreaBottom > Y ? AreaBottom - Y : 0)));
    C.Bits = Area.data();
  } else {
    C.Bits = Image->Image.Bitmap;
    C.Stride = Image->Width;
    if (Fresh) {
      // Rows may be narrower than the image and the margins hold no glyphs, so the whole bitmap
      // needs a value. Transparent text draws no background, hence black.
      std::fill(C.Bits, C.Bits + Width * Height, Transparent ? kBlack : Colour.Background);
    }
  }
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Screen = ToScreen ? Image->Image.Screen : nullptr;
  const bool AreaEmpty = C.Stride == 0 || AreaBottom <= Y;
  if (Screen != nullptr && !AreaEmpty) {
    PlatformScope Scope;
    // Reads the screen first, so that pixels the glyphs leave alone, beside short rows or under
    // transparent text, are written back unchanged.
    Screen->Blt(Screen, Area.data(), EfiBltVideoToBltBuffer, X, Y, 0, 0, C.Stride, AreaBottom - Y, 0);
  }
  for (size_t I = 0; I < Text.size(); I++) {
    if (L.Column[I] != kNotShown) {
      C.Draw(GlyphFont::Instance().Get(Text[I]), X + L.Column[I], Y + L.RowOf[I] * kLineHeight, Colour,
             Transparent);
    }
  }
  if (Screen != nullptr && !AreaEmpty) {
    PlatformScope Scope;
    Screen->Blt(Screen, Area.data(), EfiBltBufferToVideo, 0, 0, X, Y, C.Stride, AreaBottom - Y, 0);
  }
  if (ColumnInfo != nullptr) {
    for (size_t I = 0; I < Text.size(); I++) {
      // The caller's array needs an entry for each character of the text, line breaks included.
      // Positions are the image's, with X added.
      ColumnInfo[I] = L.Column[I] == kNotShown ? kNotShown : X + L.Column[I];
    }
  }
  return ReportRows(L, Rows, RowInfo, RowInfoSize);
}

// Uses PlatformLang only when it exactly matches a language of the list, else the list's first. A
// list without languages gives an empty string.
std::string HiiFont::SystemLanguage(EFI_HII_HANDLE List) const {
  std::vector<std::string> Languages = m_strings.Languages(List);
  auto Variable = m_machine.Variables().Find(u"PlatformLang", gEfiGlobalVariableGuid);
  if (Variable) {
    std::string Platform(Variable->Data.begin(), Variable->Data.end());
    Platform = Platform.c_str();  // up to the terminator
    if (std::find(Languages.begin(), Languages.end(), Platform) != Languages.end()) {
      return Platform;
    }
  }
  return Languages.empty() ? std::string() : Languages.front();
}

// The list is checked before the language and the language before the string, so an unknown
// language is told apart from an ID it has no text for.
EFI_STATUS HiiFont::StringIdToImage(EFI_HII_OUT_FLAGS Flags, EFI_HII_HANDLE List, EFI_STRING_ID Id,
                                    const CHAR8 *Language, const EFI_FONT_DISPLAY_INFO *Info, EFI_IMAGE_OUTPUT **Blt,
                                    UINTN X, UINTN Y, EFI_HII_ROW_INFO **RowInfo, UINTN *RowInfoSize,
                                    UINTN *ColumnInfo) {
  m_counters.StringIdToImage++;
  if (List == nullptr || Blt == nullptr) {
    m_machine.Trace().Fault("HiiFont.StringIdToImage: PackageList or Blt is NULL");
    return EFI_INVALID_PARAMETER;
  }
  if (m_strings.Database().Find(List) == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Without a language the text is shown in the platform's, else in the
  // list's first.
  std::string Chosen = Language != nullptr ? std::string(Language) : SystemLanguage(List);
  if (m_strings.Package(List, Chosen) == nullptr) {
    return EFI_INVALID_LANGUAGE;
  }
  std::optional<std::u16string> Text = m_strings.Text(List, Chosen, Id);
  if (!Text) {
    return EFI_NOT_FOUND;
  }
  return Render(Flags, Text->c_str(), Info, Blt, X, Y, RowInfo, RowInfoSize, ColumnInfo);
}

EFI_STATUS HiiFont::GetFontInfo(EFI_FONT_HANDLE *FontHandle, const EFI_FONT_DISPLAY_INFO *In,
                                EFI_FONT_DISPLAY_INFO **Out, const CHAR16 *String) {
  m_counters.GetFontInfo++;
  if (Out == nullptr) {
    m_machine.Trace().Fault("HiiFont.GetFontInfo: StringInfoOut is NULL");
    return EFI_INVALID_PARAMETER;
  }
  *Out = nullptr;
  // One font: the search ends after it.
  if (FontHandle != nullptr && *FontHandle != nullptr) {
    return EFI_NOT_FOUND;
  }
  // Size 0 accepts whatever size the font has.
  if (In != nullptr && In->FontInfo.FontSize != 0 && In->FontInfo.FontSize != kSystemFontSize) {
    return EFI_NOT_FOUND;
  }
  for (const CHAR16 *C = String; C != nullptr && *C != 0; C++) {
    // Line breaks are laid out, not drawn, so they need no glyph. One other character without a
    // glyph rules the font out.
    if (!IsLineBreak(*C) && !GlyphFont::Instance().Get(*C).Known) {
      return EFI_NOT_FOUND;
    }
  }
  VOID *Buffer = nullptr;
  if (EFI_ERROR(m_machine.BootServices()->AllocatePool(EfiBootServicesData, sizeof(EFI_FONT_DISPLAY_INFO), &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Info = static_cast<EFI_FONT_DISPLAY_INFO *>(Buffer);
  // Leaves FontInfoMask 0, so if the caller passes this result back as StringInfo, ColoursOf uses
  // the colours set here and not the system ones.
  std::memset(Info, 0, sizeof(*Info));
  Colours C = ColoursOf(In);
  Info->ForegroundColor = C.Foreground;
  Info->BackgroundColor = C.Background;
  Info->FontInfo.FontSize = kSystemFontSize;
  *Out = Info;
  if (FontHandle != nullptr) {
    *FontHandle = SystemFontHandle();
  }
  return EFI_SUCCESS;
}

}  // namespace sim
