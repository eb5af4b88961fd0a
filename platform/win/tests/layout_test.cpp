// Every dialog template of the programs (maint's and Plandock's resource
// files) against the terminal's grid: no control outside its dialog, no
// text cut, no two controls on the same cells, no two texts run together,
// and a label beside a field on the field's row. A template or a change of
// the grid that breaks one of these fails here with the dialog and controls
// named.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win/src/desk.h"
#include "platform/win/src/layout.h"
#include "platform/win/src/resource.h"
#include "platform/win/tests/test_util.h"

namespace {

using cspwin::CellBox;
using cspwin::CellSpan;
using cspwin::ControlTemplate;
using cspwin::DialogTemplate;
using cspwin::Kind;

RECT Px(const ControlTemplate& c) {
  return RECT{c.x * cspwin::kPxPerDuX, c.y * cspwin::kPxPerDuY, (c.x + c.w) * cspwin::kPxPerDuX,
              (c.y + c.h) * cspwin::kPxPerDuY};
}

std::string Name(const DialogTemplate& d) {
  return d.number >= 0 ? "#" + std::to_string(d.number) : d.name;
}

std::string Describe(const ControlTemplate& c) {
  return c.className + " " + std::to_string(c.id) + " \"" + c.text + "\"";
}

bool Visible(const ControlTemplate& c) { return (c.style & WS_VISIBLE) != 0; }

bool IsGroupBox(const ControlTemplate& c) {
  return cspwin::KindOfClass(c.className) == Kind::Button && (c.style & 0x0F) == BS_GROUPBOX;
}

// What is wrong with one dialog on the grid, one line a fault.
std::vector<std::string> GridFaults(const DialogTemplate& d) {
  std::vector<std::string> faults;
  auto fault = [&](const std::string& what) { faults.push_back(Name(d) + ": " + what); };
  CellBox client = cspwin::ClientCells(d.w * cspwin::kPxPerDuX, d.h * cspwin::kPxPerDuY);
  struct Placed {
    const ControlTemplate* c;
    Kind kind;
    CellBox box;
    std::vector<CellSpan> spans;
  };
  std::vector<Placed> placed;
  for (const ControlTemplate& c : d.controls) {
    Kind kind = cspwin::KindOfClass(c.className);
    if (c.x < 0 || c.y < 0 || c.x + c.w > d.w || c.y + c.h > d.h)
      fault(Describe(c) + " lies outside the dialog");
    RECT r = Px(c);
    bool fits = true;
    Placed p{&c, kind, cspwin::ControlCellBox(kind, c.style, r),
             cspwin::ControlSpans(kind, c.style, r, c.text, &fits)};
    if (!fits) fault(Describe(c) + " is cut");
    for (const CellSpan& s : p.spans)
      if (s.row < 0 || s.col < 0 || s.row >= client.rows || s.col + s.cols > client.cols) {
        fault(Describe(c) + " runs past the dialog's edge");
        break;
      }
    placed.push_back(std::move(p));
  }
  for (size_t i = 0; i < placed.size(); ++i) {
    for (size_t k = i + 1; k < placed.size(); ++k) {
      const Placed& a = placed[i];
      const Placed& b = placed[k];
      // Hidden controls take turns with the ones they share cells with.
      if (!Visible(*a.c) || !Visible(*b.c)) continue;
      bool clash = false, runTogether = false;
      for (const CellSpan& x : a.spans)
        for (const CellSpan& y : b.spans) {
          if (x.row != y.row) continue;
          if (x.col < y.col + y.cols && y.col < x.col + x.cols) clash = true;
          // Two texts need a blank between them to read as two.
          else if (x.text && y.text && (x.col + x.cols == y.col || y.col + y.cols == x.col))
            runTogether = true;
        }
      if (clash) fault(Describe(*a.c) + " and " + Describe(*b.c) + " share cells");
      if (runTogether) fault(Describe(*a.c) + " and " + Describe(*b.c) + " run together");
      // A control inside a group box in the template stays inside its frame.
      for (auto [box, in] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        if (!IsGroupBox(*box->c) || IsGroupBox(*in->c)) continue;
        const ControlTemplate& g = *box->c;
        const ControlTemplate& c = *in->c;
        if (c.x < g.x || c.y < g.y || c.x + c.w > g.x + g.w || c.y + c.h > g.y + g.h) continue;
        const CellBox& gb = box->box;
        const CellBox& cb = in->box;
        if (cb.row <= gb.row || cb.row + cb.rows >= gb.row + gb.rows || cb.col <= gb.col ||
            cb.col + cb.cols >= gb.col + gb.cols)
          fault(Describe(c) + " is not inside the frame of " + Describe(g));
      }
      // A one-line label beside a field (or button) in the template is on
      // its row.
      for (auto [label, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        if (label->kind != Kind::Static || label->box.rows != 1 || other->box.rows != 1) continue;
        if (other->kind == Kind::Static) continue;
        const ControlTemplate& l = *label->c;
        const ControlTemplate& o = *other->c;
        int middle2 = 2 * l.y + l.h;  // twice the label's middle
        if (middle2 <= 2 * o.y || middle2 >= 2 * (o.y + o.h)) continue;
        if (label->box.row != other->box.row)
          fault(Describe(l) + " is on row " + std::to_string(label->box.row) + ", " + Describe(o) +
                " beside it on row " + std::to_string(other->box.row));
      }
    }
  }
  return faults;
}

std::vector<DialogTemplate> ProgramDialogs() {
  std::vector<DialogTemplate> all;
  for (const char* folder : {"resources/maint", "resources/import"}) {
    std::vector<std::filesystem::path> files;
    for (auto& e :
         std::filesystem::directory_iterator(std::string(CUSPORA_SOURCE_DIR) + "/" + folder))
      if (e.path().extension() == ".rc") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (auto& f : files) {
      cspwin::ResourceSet set;
      std::string error;
      EXPECT_TRUE(cspwin::ParseResources(ReadFile(f.string()), f.string(), set, error)) << error;
      for (auto& d : set.dialogs) all.push_back(d);
    }
  }
  return all;
}

TEST(TerminalLayout, EveryProgramDialogFitsTheGrid) {
  auto dialogs = ProgramDialogs();
  ASSERT_GT(dialogs.size(), 20u);  // maint's and Plandock's files were found
  std::string report;
  for (const DialogTemplate& d : dialogs)
    for (const std::string& f : GridFaults(d)) report += f + "\n";
  EXPECT_EQ(report, "");
}

// The faults the grid catches, each in a small dialog of its own.
TEST(TerminalLayout, CatchesCutAndOverlappingControls) {
  struct Case {
    const char* text;
    const char* fault;  // part of one of the faults, "" for none
  } cases[] = {
      {"ltext -1 \"Name:\" 8 12 40 8\n edit 10 \"\" 50 10 60 12", ""},
      // "Primary Insurance:" in a box of 14 characters inside its corners.
      {"groupbox 1 \"Primary Insurance:\" 6 4 64 30\n radiobutton 2 \"Yes\" 12 16 26 8", "is cut"},
      {"ltext -1 \"Output Error File Name:\" 8 12 60 8", "is cut"},
      {"ltext 1 \"State\" 8 12 20 8\n ltext 2 \"Zip Code\" 28 12 40 8", "run together"},
      {"ltext 1 \"Old Date\" 8 12 40 8\n ltext 2 \"New Date\" 16 12 40 8", "share cells"},
      {"groupbox 1 \"By\" 6 4 60 28\n radiobutton 2 \"SS #\" 12 24 40 8", "not inside the frame"},
      {"edit 10 \"\" 120 10 60 12", "outside the dialog"},
      {"listbox 10 \"\" 8 8 100 50\n edit 11 \"\" 8 40 100 12", "share cells"},
  };
  for (const Case& c : cases) {
    std::string text = "dialog T 0 0 160 60\n " + std::string(c.text) + "\nend\n";
    cspwin::ResourceSet set;
    std::string error;
    ASSERT_TRUE(cspwin::ParseResources(text, "case", set, error)) << error;
    auto faults = GridFaults(set.dialogs.at(0));
    if (*c.fault == 0) {
      EXPECT_TRUE(faults.empty()) << c.text << "\n" << faults.at(0);
    } else {
      std::string all;
      for (auto& f : faults) all += f + "\n";
      EXPECT_NE(all.find(c.fault), std::string::npos) << c.text << "\n" << all;
    }
  }
}

// A label is 8 units high at y, the field beside it 12 high two units
// higher: both land on the same row whatever the row boundaries.
TEST(TerminalLayout, LabelAndFieldShareARow) {
  for (int y = 2; y < 40; ++y) {
    RECT label{16, 2 * y, 100, 2 * (y + 8)};
    RECT field{120, 2 * (y - 2), 200, 2 * (y + 10)};
    CellBox a = cspwin::ControlCellBox(Kind::Static, SS_LEFT, label);
    CellBox b = cspwin::ControlCellBox(Kind::Edit, WS_BORDER, field);
    EXPECT_EQ(a.row, b.row) << "label at " << y;
  }
}

}  // namespace
