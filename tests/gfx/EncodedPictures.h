// Pictures for the decoder tests, encoded at test time by the system's own
// encoders (libjpeg-turbo's cjpeg, ImageMagick's convert, netpbm): the test
// draws a picture as PPM, runs a tool over it and reads the file back; the
// tools' own decoders (djpeg, bmptopnm) give the reference pixels.
//
//   encpic::Picture Source = encpic::Draw(encpic::kGradient, 100, 75);
//   encpic::Workspace Dir;
//   std::vector<uint8_t> Jpeg = Dir.Encode(Source, "cjpeg -quality 90 -sample 2x2 %in > %out", "a.jpg");
//   encpic::Picture Reference = Dir.Decode(Jpeg, "djpeg -nosmooth -dct int -ppm %in > %out");
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace encpic {

struct Picture {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Rgb;  // rows top first, R, G, B

  const uint8_t *At(int X, int Y) const { return &Rgb[(size_t(Y) * Width + X) * 3]; }
};

enum Kind { kGradient, kEdges, kNoise, kText };

// A gradient, sharp-edged bars, noise or a few lines of block "text".
inline Picture Draw(Kind What, int Width, int Height, uint32_t Seed = 1) {
  Picture P;
  P.Width = Width;
  P.Height = Height;
  P.Rgb.resize(size_t(Width) * Height * 3);
  uint32_t State = Seed * 2654435761u + 12345;
  for (int Y = 0; Y < Height; Y++) {
    for (int X = 0; X < Width; X++) {
      uint8_t *Px = &P.Rgb[(size_t(Y) * Width + X) * 3];
      switch (What) {
        case kGradient:
          Px[0] = uint8_t(X * 255 / (Width > 1 ? Width - 1 : 1));
          Px[1] = uint8_t(Y * 255 / (Height > 1 ? Height - 1 : 1));
          Px[2] = uint8_t(128 + (X - Y) / 4);
          break;
        case kEdges: {
          bool Bar = ((X / 7) + (Y / 5)) % 2 == 0;
          Px[0] = Bar ? 230 : 20;
          Px[1] = Bar ? 40 : 200;
          Px[2] = ((X / 11) % 2) ? 250 : 10;
          break;
        }
        case kNoise:
          for (int C = 0; C < 3; C++) {
            State = State * 1103515245u + 12345u;
            Px[C] = uint8_t(State >> 16);
          }
          break;
        case kText: {
          // Dark ground with light glyph-like strokes.
          bool Stroke = (Y % 12) < 8 && ((X % 6) < 1 || (Y % 12) == 0 || ((X + Y) % 9) == 0);
          Px[0] = Stroke ? 240 : uint8_t(16 + Y % 32);
          Px[1] = Stroke ? 240 : 24;
          Px[2] = Stroke ? 200 : uint8_t(40 + X % 32);
          break;
        }
      }
    }
  }
  return P;
}

inline bool HaveTool(const std::string &Name) {
  return std::system(("command -v " + Name + " > /dev/null 2>&1").c_str()) == 0;
}

inline std::vector<uint8_t> ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Bytes.data()), std::streamsize(Bytes.size()));
}

inline std::vector<uint8_t> ToPpm(const Picture &P) {
  std::string Head = "P6\n" + std::to_string(P.Width) + " " + std::to_string(P.Height) + "\n255\n";
  std::vector<uint8_t> Bytes(Head.begin(), Head.end());
  Bytes.insert(Bytes.end(), P.Rgb.begin(), P.Rgb.end());
  return Bytes;
}

// A binary PPM (P6) or PGM (P5) as RGB; an empty picture when unreadable.
inline Picture FromPnm(const std::vector<uint8_t> &Bytes) {
  Picture P;
  std::string Text(Bytes.begin(), Bytes.end());
  std::istringstream In(Text);
  std::string Magic;
  int Max = 0;
  In >> Magic;
  auto SkipComments = [&In]() {
    In >> std::ws;
    while (In.peek() == '#') {
      std::string Line;
      std::getline(In, Line);
      In >> std::ws;
    }
  };
  SkipComments();
  In >> P.Width;
  SkipComments();
  In >> P.Height;
  SkipComments();
  In >> Max;
  In.get();
  if ((Magic != "P6" && Magic != "P5") || Max != 255 || P.Width <= 0 || P.Height <= 0) {
    return Picture();
  }
  size_t Start = size_t(In.tellg());
  size_t Channels = Magic == "P6" ? 3 : 1;
  size_t Count = size_t(P.Width) * P.Height;
  if (Bytes.size() < Start + Count * Channels) {
    return Picture();
  }
  P.Rgb.resize(Count * 3);
  for (size_t I = 0; I < Count; I++) {
    for (size_t C = 0; C < 3; C++) {
      P.Rgb[I * 3 + C] = Bytes[Start + I * Channels + (Channels == 3 ? C : 0)];
    }
  }
  return P;
}

// A scratch folder removed at the end of the test.
class Workspace {
 public:
  Workspace() {
    char Template[] = "/tmp/kova-pictures-XXXXXX";
    const char *Made = mkdtemp(Template);
    m_dir = Made != nullptr ? Made : "/tmp";
  }
  ~Workspace() { std::system(("rm -rf '" + m_dir + "'").c_str()); }
  std::string Path(const std::string &Name) const { return m_dir + "/" + Name; }

  // Runs Command with %in the PPM of Source and %out the file Name; the
  // file's bytes, empty when the tool failed.
  std::vector<uint8_t> Encode(const Picture &Source, const std::string &Command, const std::string &Name) {
    std::string In = Path("source-" + Name + ".ppm");
    WriteFile(In, ToPpm(Source));
    return Run(Command, In, Path(Name));
  }
  // Runs Command with %in the given bytes and %out a PNM file: its pixels.
  Picture Decode(const std::vector<uint8_t> &Bytes, const std::string &Command) {
    std::string In = Path("decode-input-" + std::to_string(m_count++));
    WriteFile(In, Bytes);
    return FromPnm(Run(Command, In, In + ".pnm"));
  }
  std::vector<uint8_t> Run(std::string Command, const std::string &In, const std::string &Out) {
    Replace(&Command, "%in", "'" + In + "'");
    Replace(&Command, "%out", "'" + Out + "'");
    if (std::system((Command + " 2> /dev/null").c_str()) != 0) {
      return {};
    }
    return ReadFile(Out);
  }

 private:
  static void Replace(std::string *Text, const std::string &From, const std::string &To) {
    for (size_t At = Text->find(From); At != std::string::npos; At = Text->find(From, At + To.size())) {
      Text->replace(At, From.size(), To);
    }
  }
  std::string m_dir;
  int m_count = 0;
};

// How far a decode is from a reference: the largest and the mean absolute
// difference over every channel of every pixel.
struct Difference {
  int Max = 0;
  int ChannelMax[3] = {0, 0, 0};  // red, green, blue
  double Mean = 0;
};

// Pixels are read through Get(X, Y, Channel) of the decode under test.
template <typename Getter>
Difference Compare(const Picture &Reference, Getter Get) {
  Difference D;
  double Sum = 0;
  for (int Y = 0; Y < Reference.Height; Y++) {
    for (int X = 0; X < Reference.Width; X++) {
      for (int C = 0; C < 3; C++) {
        int Delta = std::abs(int(Get(X, Y, C)) - int(Reference.At(X, Y)[C]));
        D.Max = Delta > D.Max ? Delta : D.Max;
        D.ChannelMax[C] = Delta > D.ChannelMax[C] ? Delta : D.ChannelMax[C];
        Sum += Delta;
      }
    }
  }
  size_t Count = size_t(Reference.Width) * Reference.Height * 3;
  D.Mean = Count != 0 ? Sum / double(Count) : 0;
  return D;
}

// The stated tolerance of a JPEG decode against djpeg's. Red takes four
// levels more: its conversion factor is 23400 / 16384 = 1.428 where the
// reference uses 1.402, which alone is over 3 levels at full chroma, and
// on sharp saturated edges the transform's error in Cr comes on top,
// multiplied by that factor.
constexpr int kJpegMaxDifference = 8;
constexpr int kJpegMaxRedDifference = 12;
constexpr double kJpegMeanDifference = 2.0;

inline bool WithinJpegTolerance(const Difference &D) {
  return D.ChannelMax[0] <= kJpegMaxRedDifference && D.ChannelMax[1] <= kJpegMaxDifference &&
         D.ChannelMax[2] <= kJpegMaxDifference && D.Mean <= kJpegMeanDifference;
}

}  // namespace encpic
