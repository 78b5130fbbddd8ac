// Runs of the toolkit demo in kova-sim for the tests of its scenes: what
// reaches the screen (the Blt log and the screenshot) and the demo's event
// log in the summary's toolkit_events.
#pragma once

#include <png.h>

#include <climits>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/sim/KovaSimRunSupport.h"

namespace sim::testing {

struct Blt {
  double Time = 0;
  std::string Op;
  int X = 0, Y = 0, Width = 0, Height = 0, Delta = 0;
};

struct Event {
  long Milliseconds = 0;
  std::string Text;
};

struct Screenshot {
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<uint8_t> Rgb;
  uint32_t Pixel(uint32_t X, uint32_t Y) const {
    const uint8_t *P = &Rgb[(static_cast<size_t>(Y) * Width + X) * 3];
    return P[0] << 16 | P[1] << 8 | P[2];
  }
};

inline bool Near(uint32_t A, uint32_t B, int Tolerance) {
  for (int Shift = 0; Shift < 24; Shift += 8) {
    int D = static_cast<int>((A >> Shift) & 0xFF) - static_cast<int>((B >> Shift) & 0xFF);
    if (D > Tolerance || -D > Tolerance) {
      return false;
    }
  }
  return true;
}

class ToolkitDemoRunTest : public KovaSimTest {
 protected:
  // Runs the scene with the script; the run must end with Esc.
  void RunScene(const std::string &Scene, const std::string &ScriptText) {
    std::string Script = WriteFile("script.txt", ScriptText);
    R = RunKovaSim("--toolkit-demo " + Scene + " --script " + Script + " --blt-log " + Dir +
                   "/blt.jsonl --screenshot " + Dir + "/end.png");
    ASSERT_EQ(R.ExitCode, 0) << R.Stdout;
    ASSERT_NE(R.Summary.find("\"ended\":\"boot-flow-returned\""), std::string::npos) << R.Summary;
    ReadBlts();
    ReadEvents();
  }

  // The value after "Key": in a JSON line (a number or a string's text).
  static std::string Field(const std::string &Line, const std::string &Key) {
    size_t At = Line.find("\"" + Key + "\":");
    if (At == std::string::npos) {
      return "";
    }
    At += Key.size() + 3;
    if (Line[At] == '"') {
      return Line.substr(At + 1, Line.find('"', At + 1) - At - 1);
    }
    return Line.substr(At, Line.find_first_of(",}", At) - At);
  }

  void ReadBlts() {
    std::ifstream In(Dir + "/blt.jsonl");
    for (std::string Line; std::getline(In, Line);) {
      Blt B;
      B.Time = std::stod(Field(Line, "time"));
      B.Op = Field(Line, "op");
      B.X = std::stoi(Field(Line, "dst_x"));
      B.Y = std::stoi(Field(Line, "dst_y"));
      B.Width = std::stoi(Field(Line, "width"));
      B.Height = std::stoi(Field(Line, "height"));
      B.Delta = std::stoi(Field(Line, "delta"));
      Blts.push_back(B);
    }
  }

  // The summary's list of "<ms> <event>" strings (lines hold no quotes).
  void ReadEvents() {
    size_t Start = R.Summary.find("\"toolkit_events\":[");
    ASSERT_NE(Start, std::string::npos) << R.Summary;
    size_t End = R.Summary.find(']', Start);
    for (size_t At = R.Summary.find('"', Start + 18); At < End; At = R.Summary.find('"', At + 1)) {
      size_t Close = R.Summary.find('"', At + 1);
      std::string Item;
      for (size_t K = At + 1; K < Close; K++) {
        K += R.Summary[K] == '\\' ? 1 : 0;  // the JSON escape of a backslash
        Item += R.Summary[K];
      }
      size_t Space = Item.find(' ');
      ASSERT_NE(Space, std::string::npos) << Item;
      Events.push_back({std::stol(Item.substr(0, Space)), Item.substr(Space + 1)});
      At = Close;
    }
  }

  int Count(const std::string &Text, long From = 0, long To = LONG_MAX) const {
    int N = 0;
    for (const Event &E : Events) {
      N += E.Text == Text && E.Milliseconds >= From && E.Milliseconds < To ? 1 : 0;
    }
    return N;
  }
  int CountStartingWith(const std::string &Prefix) const {
    int N = 0;
    for (const Event &E : Events) {
      N += E.Text.rfind(Prefix, 0) == 0 ? 1 : 0;
    }
    return N;
  }
  // The Blts from From seconds on, before To.
  std::vector<Blt> BltsBetween(double From, double To) const {
    std::vector<Blt> Out;
    for (const Blt &B : Blts) {
      if (B.Time >= From && B.Time < To) {
        Out.push_back(B);
      }
    }
    return Out;
  }

  std::optional<Screenshot> Shot(const std::string &Name = "end.png") const {
    png_image Image = {};
    Image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&Image, (Dir + "/" + Name).c_str())) {
      return std::nullopt;
    }
    Image.format = PNG_FORMAT_RGB;
    Screenshot S;
    S.Width = Image.width;
    S.Height = Image.height;
    S.Rgb.resize(PNG_IMAGE_SIZE(Image));
    if (!png_image_finish_read(&Image, nullptr, S.Rgb.data(), 0, nullptr)) {
      return std::nullopt;
    }
    return S;
  }

  SimRun R;
  std::vector<Blt> Blts;
  std::vector<Event> Events;
};

}  // namespace sim::testing
