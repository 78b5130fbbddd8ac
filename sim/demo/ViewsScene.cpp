// The views scene (1024 x 768): a tile the arrow keys move, translucent
// glass that Tab hides and shows, a clipping parent, a turned view with a
// child that turns with it, a colour matrix, and a component that draws
// the 2D layer's shapes, a PNG and a line of text.
#include "gfx/Bitmap.h"
#include "gfx/Canvas.h"
#include "gfx/ImageDecoder.h"
#include "gfx/Paint.h"
#include "gfx/Stream.h"
#include "gfx/Typeface.h"
#include "resources/EmbeddedFont.h"
#include "sim/demo/DemoLog.h"
#include "sim/demo/DemoScene.h"
#include "sim/demo/TestImage.h"
#include "toolkit/Application.h"
#include "toolkit/Component.h"
#include "toolkit/Listeners.h"
#include "toolkit/Surface.h"
#include "toolkit/View.h"

namespace {

constexpr UINT32 kContentBackground = 0xFF202830;
constexpr INT32 kTileStep = 10;
constexpr INT32 kTurnStep = 15;
constexpr UINT32 kTickPeriodMilliseconds = 500;
constexpr gfx::Scalar kTextSize = 24;
constexpr CHAR16 kText[] = u"Kova toolkit";
constexpr CHAR16 kTab = 0x09;

// Greyscale: each colour channel the weighted sum of the three.
constexpr float kGreyMatrix[VIEW_COLOR_MATRIX_ENTRIES] = {
    0.299f, 0.587f, 0.114f, 0, 0,  //
    0.299f, 0.587f, 0.114f, 0, 0,  //
    0.299f, 0.587f, 0.114f, 0, 0,  //
    0,      0,      0,      1, 0,
};

// BuildViews fills these and OnViewsKey uses them without a NULL check, so the key handler relies
// on BuildViews having returned TRUE.
CView *mTile = NULL;
CView *mGlass = NULL;
CView *mTurn = NULL;

// A Background of 0 skips SetBackgroundColor, which is how the glass and the shapes view stay
// without a fill. Returns NULL if the view can't be created, and callers check that before they
// set more properties.
CView *MakeView(CView *Parent, INT32 X, INT32 Y, INT32 Width, INT32 Height, UINT32 Background) {
  CView *View = CView::Create(Parent);
  if (View == NULL) {
    return NULL;
  }
  View->SetX(X);
  View->SetY(Y);
  View->SetWidth(Width);
  View->SetHeight(Height);
  if (Background != 0) {
    View->SetBackgroundColor(Background);
  }
  return View;
}

// Logs each tick of its interval timer.
class CTicker : public CIntervalTimerTarget {
 public:
  VOID Tick() override { DemoLog("tick %u", ++m_ticks); }

 private:
  UINT32 m_ticks = 0;
};
// A static object, because BuildViews hands its address to the application's timer slot and it has
// to outlive the timer.
CTicker mTicker;

// The shapes of the 2D layer, drawn once into its view's surface.
class CShapes : public CComponent {
 public:
  // The view gets the component before the creator's reference is dropped; the other way round the
  // object could be gone before it is attached. The caller borrows the returned pointer and must
  // not release it.
  static CShapes *Create(CView *View) {
    CShapes *Shapes = new CShapes();
    if (Shapes != NULL) {
      View->SetController(Shapes);
      Shapes->DropReference();
    }
    return Shapes;
  }

  VOID Draw(CSurface *Surface) override {
    DemoLog("draw shapes");
    gfx::Canvas *Canvas = Surface->Canvas();
    gfx::Paint White(0xFFFFFFFF);
    White.SetAntiAlias(TRUE);
    Canvas->DrawRoundRect(gfx::Rect::MakeLTRB(20, 20, 180, 120), 12, 12, White);

    gfx::Paint Hairline(0xFF000000);
    Hairline.SetStyle(gfx::Paint::kStrokeStyle);
    Hairline.SetStrokeWidth(0);
    Canvas->DrawRect(gfx::Rect::MakeLTRB(200, 20, 380, 120), Hairline);

    static const gfx::Point kZigZag[] = {{200, 200}, {260, 140}, {320, 200}, {380, 140}};
    gfx::Paint Line(0xFFF2B700);
    Line.SetAntiAlias(TRUE);
    Line.SetStyle(gfx::Paint::kStrokeStyle);
    Line.SetStrokeWidth(2);
    Canvas->DrawPoints(gfx::Canvas::kPolygonMode, sizeof(kZigZag) / sizeof(kZigZag[0]), kZigZag, Line);

    DrawImage(Canvas);
    DrawText(Canvas);
  }
  BOOLEAN DrawsContent() const override { return TRUE; }

 private:
  CShapes() = default;

  static VOID DrawImage(gfx::Canvas *Canvas) {
    gfx::MemoryStream *File = gfx::MemoryStream::Create(gDemoTestImagePng, gDemoTestImagePngSize);
    if (File == NULL) {
      return;
    }
    gfx::ImageDecoder *Decoder = gfx::FindImageDecoder(File);
    gfx::Bitmap *Image = Decoder != NULL ? Decoder->Decode(File) : NULL;
    // The decoder and the stream are released before the bitmap is tested, so the failure return
    // has nothing left to free. A missing decoder and a failed decode both end in the "no image"
    // line.
    if (Decoder != NULL) {
      Decoder->Release();
    }
    File->Release();
    if (Image == NULL) {
      DemoLog("no image");
      return;
    }
    Canvas->DrawBitmap(Image, 20, 150, NULL);
    // The same bitmap again, this time fitted to 128 x 64, next to the unscaled one.
    Canvas->DrawBitmapRect(Image, NULL, gfx::Rect::MakeXYWH(100, 150, 128, 64), NULL);
    Image->Release();
  }

  // One glyph after the other, with the hinting's side deltas as kerning.
  static VOID DrawText(gfx::Canvas *Canvas) {
    gfx::MemoryStream *Font = gfx::MemoryStream::Create(gEmbeddedFont, gEmbeddedFontSize);
    gfx::Typeface *Face = Font != NULL ? gfx::CreateTypefaceFromStream(Font) : NULL;
    if (Font != NULL) {
      Font->Release();
    }
    if (Face == NULL) {
      DemoLog("no typeface");
      return;
    }
    gfx::Paint Ink(0xFFFFFFFF);
    Ink.SetAntiAlias(TRUE);
    Ink.SetTextSize(kTextSize);
    Ink.SetTypeface(Face);
    // The pen position is 16.16 fixed point: the upper bits hold whole pixels, so the text starts
    // at x = 200.
    INT32 X = 200 << 16;
    INT32 PreviousRsb = 0;
    const UINTN Length = sizeof(kText) / sizeof(kText[0]) - 1;
    // NextCodePoint advances Index, so the loop header has no step and the continue below still
    // moves on to the next character.
    for (UINTN Index = 0; Index < Length;) {
      UINT32 CodePoint = gfx::NextCodePoint(kText, Length, &Index);
      gfx::GlyphMetrics Metrics = {};
      if (!Face->GetGlyphMetrics(Face->CharToGlyph(CodePoint), kTextSize, &Metrics)) {
        continue;
      }
      // The side deltas are in 1/64 pixel; adding 32 and shifting by 6 rounds their difference to
      // a whole pixel. With LsbDelta 20 and a previous RsbDelta of -20, 72 >> 6 is 1 and the glyph
      // moves right by one pixel; with -20 and 20, -8 >> 6 is -1 and it moves left.
      X += ((Metrics.LsbDelta - PreviousRsb + 32) >> 6) << 16;
      // Only the drawn position loses its fraction; X keeps it, so rounding errors don't add up
      // along the line.
      Canvas->DrawChar(CodePoint, (gfx::Scalar)(X >> 16), 240, Ink);
      X += Metrics.Advance;
      PreviousRsb = Metrics.RsbDelta;
    }
    // The paint lets go of the face before the face is released, so it never refers to a freed
    // object.
    Ink.SetTypeface(NULL);
    Face->Release();
  }
};

// A view that fails doesn't stop the rest from being built, and the timer is taken either way. The
// result covers the six views placed directly on Content, not the children inside them.
BOOLEAN BuildViews(CView *Content) {
  Content->SetBackgroundColor(kContentBackground);
  mTile = MakeView(Content, 100, 100, 200, 50, 0xFF3366CC);

  mGlass = MakeView(Content, 400, 100, 200, 100, 0);
  if (mGlass != NULL) {
    mGlass->SetAlpha(128);
    // The glass has no fill of its own, so what shows is this red pane, at alpha 128 inside a
    // parent at alpha 128.
    CView *Pane = MakeView(mGlass, 0, 0, 200, 100, 0xFFFF0000);
    if (Pane != NULL) {
      Pane->SetAlpha(128);
    }
  }

  CView *Clip = MakeView(Content, 100, 300, 150, 100, 0xFF404040);
  if (Clip != NULL) {
    Clip->SetClipsChildren(TRUE);
    // The child starts at (100, 50) in a 150 x 100 parent, so clipping leaves 50 x 50 of it
    // visible.
    MakeView(Clip, 100, 50, 150, 100, 0xFF00C000);
  }

  mTurn = MakeView(Content, 600, 300, 200, 40, 0xFFFFFF00);
  if (mTurn != NULL) {
    // (100, 20) is the middle of the 200 x 40 bar, so it turns in place.
    mTurn->SetPivotX(100);
    mTurn->SetPivotY(20);
    mTurn->SetRotation(90);
    // The black mark sits at one end of the bar, which makes the direction of the turn visible.
    MakeView(mTurn, 0, 15, 10, 10, 0xFF000000);
  }

  CView *Grey = MakeView(Content, 100, 500, 200, 100, 0xFFFF0000);
  if (Grey != NULL) {
    // Pure red has only the first weight to add: 0.299 x 255 gives about 76 in each channel, a
    // dark grey.
    Grey->SetColorMatrix(kGreyMatrix);
    Grey->SetColorMatrixOn(TRUE);
  }

  CView *Shapes = MakeView(Content, 400, 450, 400, 250, 0);
  if (Shapes != NULL) {
    CShapes::Create(Shapes);
  }
  GetApplication()->TakeIntervalTimerSlot(&mTicker, kTickPeriodMilliseconds);
  return mTile != NULL && mGlass != NULL && mTurn != NULL && Clip != NULL && Grey != NULL && Shapes != NULL;
}

// Arrow keys are matched by scan code, Tab and r by character. Nothing here limits the tile's
// position or wraps the angle.
VOID OnViewsKey(UINT32 Action, UINT16 ScanCode, CHAR16 Char) {
  if (ScanCode == SCAN_RIGHT) {
    mTile->SetX(mTile->GetX() + kTileStep);
  } else if (ScanCode == SCAN_LEFT) {
    mTile->SetX(mTile->GetX() - kTileStep);
  } else if (Char == kTab) {
    mGlass->SetVisible(!mGlass->IsVisible());
  } else if (Char == u'r') {
    mTurn->SetRotation(mTurn->GetRotation() + kTurnStep);
  }
}

}  // namespace

const DEMO_SCENE gViewsScene = {u"views", BuildViews, OnViewsKey, NULL, NULL};
