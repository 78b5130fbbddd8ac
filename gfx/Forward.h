// The 2D layer's classes, for headers that only pass them around.
#pragma once

namespace gfx {

class Bitmap;
class Canvas;
class ColorFilter;
class ImageDecoder;
class MaskFilter;
class Matrix;
class Paint;
class Path;
class Rasterizer;
class Stream;
class Typeface;
struct IRect;
struct Point;
struct Rect;

}  // namespace gfx
