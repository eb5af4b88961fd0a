/*
 * Renders a finished Report twice, as one HTML page and as JSON, and reads that JSON back so a
 * later report can be compared with it. PageHtml and ReportToJson both take verdict, total and
 * kind descriptions from the report code, so the two forms agree. The private helpers only build
 * strings; names, details and other free text pass through EscapeHtml on their way into the page.
 * WritePrivateFile is the one routine here that touches the disk, and it puts a file under its
 * final name only once it is complete.
 */
#include "framework/health_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace health {
namespace {

using nlohmann::json;

std::string Num(long n) { return std::to_string(n); }

// Thousands separated, for the practice's size.
std::string Grouped(long n) {
  // A comma goes in wherever a multiple of three digits is still to come: for 1234567 the test
  // holds at i = 1 and i = 4, giving 1,234,567. The sign is added last so it never counts as a
  // digit.
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

const char kStyle[] = R"(
body{font-family:system-ui,-apple-system,"Segoe UI",Roboto,Arial,sans-serif;margin:0;color:#1d2733;background:#f4f6f8}
header{background:#23415e;color:#fff;padding:18px 28px}
header h1{margin:0 0 4px;font-size:1.5em}
header p{margin:2px 0;color:#d7e2ec}
main{max-width:1000px;margin:0 auto;padding:12px 28px 40px}
.summary{display:flex;flex-wrap:wrap;gap:16px;margin:16px 0}
.card{background:#fff;border-radius:6px;padding:12px 16px;box-shadow:0 1px 3px rgba(0,0,0,.12)}
.size td{padding:2px 12px 2px 0}
.size td.n{text-align:right;font-variant-numeric:tabular-nums}
.verdict{font-size:1.3em;font-weight:bold}
.v-sound{color:#1d7a3a}.v-repair{color:#b3261e}.v-partial{color:#8a5a00}
section.kind{background:#fff;border-radius:6px;padding:10px 18px 14px;margin:14px 0;box-shadow:0 1px 3px rgba(0,0,0,.12);border-left:6px solid #b3261e}
section.kind.clean{border-left-color:#1d7a3a}
section.kind.unchecked{border-left-color:#8a5a00}
section.kind h2{font-size:1.1em;margin:6px 0}
.count{float:right;font-weight:bold}
.muted{color:#5a6a7a}
table.examples{border-collapse:collapse;margin:6px 0;font-size:.92em}
table.examples th,table.examples td{border-bottom:1px solid #dde3e8;padding:3px 10px 3px 0;text-align:left;vertical-align:top}
table.examples td.detail{font-family:ui-monospace,Menlo,Consolas,monospace;font-size:.9em;white-space:pre-wrap}
dl{margin:6px 0}dt{font-weight:bold;margin-top:6px}dd{margin:2px 0 0 0}
.change{margin:4px 0;font-size:.95em}
.new{color:#b3261e}.gone{color:#1d7a3a}
nav ul{columns:2;padding-left:18px}
footer{color:#5a6a7a;font-size:.85em;margin-top:24px}
)";

// The strings must match those Verdict returns word for word; a verdict not listed here takes the
// partial colour, which is how "Not fully checked" gets its style.
const char* VerdictClass(const std::string& verdict) {
  if (verdict == "Sound") return "v-sound";
  if (verdict == "Needs repair") return "v-repair";
  return "v-partial";
}

// Horizontal bars: one per kind with findings (and those not checked).
std::string FindingsChart(const Report& report) {
  // Holds pointers into the report and the static catalogue, both of which outlive this call. A
  // kind whose key the catalogue lacks gets no row.
  std::vector<std::pair<const KindResult*, const KindInfo*>> rows;
  // Starting at 1 keeps the bar widths below from dividing by zero when no kind has findings.
  int most = 1;
  for (const KindResult& k : report.kinds) {
    const KindInfo* info = FindKind(k.key);
    if (info == nullptr) continue;
    rows.emplace_back(&k, info);
    most = std::max(most, k.count);
  }
  const int rowHeight = 22, labelWidth = 440, barWidth = 400;
  const int height = static_cast<int>(rows.size()) * rowHeight + 10;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" width=\"" +
                    Num(labelWidth + barWidth + 60) + "\" height=\"" + Num(height) +
                    "\" viewBox=\"0 0 " + Num(labelWidth + barWidth + 60) + " " + Num(height) +
                    "\" aria-label=\"Findings by kind\"><title>Findings by kind</title>";
  int y = 5;
  for (const auto& [k, info] : rows) {
    // The longest bar is 400 wide and the others scale to it, but a nonzero count gets at least 2
    // so that it stays visible: 1 finding against a maximum of 1000 would otherwise round down to
    // 0.
    const int w = k->count == 0 ? 0 : std::max(2, barWidth * k->count / most);
    // Unchecked is tested first because such a kind may also have a count of 0, and must not be
    // drawn green.
    const char* color = !k->checked ? "#c9a227" : k->count == 0 ? "#6fbf73" : "#d9534f";
    svg += "<text x=\"" + Num(labelWidth - 8) + "\" y=\"" + Num(y + 15) +
           "\" font-size=\"12\" text-anchor=\"end\" fill=\"#1d2733\">" + EscapeHtml(info->title) +
           "</text>";
    svg += "<rect x=\"" + Num(labelWidth) + "\" y=\"" + Num(y + 3) + "\" width=\"" + Num(w) +
           "\" height=\"14\" fill=\"" + color + "\"/>";
    svg += "<text x=\"" + Num(labelWidth + w + 6) + "\" y=\"" + Num(y + 15) +
           "\" font-size=\"12\" fill=\"#1d2733\">" +
           (k->checked ? Num(k->count) : std::string("not checked")) + "</text>";
    y += rowHeight;
  }
  return svg + "</svg>";
}

// Total findings of the last reports, oldest first.
std::string TrendChart(const std::vector<TrendPoint>& trend) {
  // One point shows no trend; PageHtml leaves the whole card out when this returns an empty
  // string.
  if (trend.size() < 2) return "";
  int most = 1;
  for (const TrendPoint& p : trend) most = std::max(most, p.total);
  const int step = 46, height = 110, base = 86;
  const int width = static_cast<int>(trend.size()) * step + 20;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" width=\"" + Num(width) +
                    "\" height=\"" + Num(height) + "\" viewBox=\"0 0 " + Num(width) + " " +
                    Num(height) +
                    "\" aria-label=\"Findings in the last reports\"><title>Findings in the last "
                    "reports</title>";
  int x = 10;
  for (size_t i = 0; i < trend.size(); ++i) {
    const TrendPoint& p = trend[i];
    const int h = p.total == 0 ? 1 : std::max(2, 70 * p.total / most);
    const bool last = i + 1 == trend.size();
    svg += "<rect x=\"" + Num(x + 6) + "\" y=\"" + Num(base - h) + "\" width=\"26\" height=\"" +
           Num(h) + "\" fill=\"" + (last ? "#23415e" : "#8aa4bd") + "\"/>";
    svg += "<text x=\"" + Num(x + 19) + "\" y=\"" + Num(base - h - 3) +
           "\" font-size=\"11\" text-anchor=\"middle\">" + Num(p.total) + "</text>";
    // The date of the report, month and day.
    const std::string day = p.made.size() >= 10 ? p.made.substr(5, 5) : p.made;
    svg += "<text x=\"" + Num(x + 19) + "\" y=\"" + Num(base + 14) +
           "\" font-size=\"10\" text-anchor=\"middle\" fill=\"#5a6a7a\">" + EscapeHtml(day) +
           "</text>";
    x += step;
  }
  return svg + "</svg>";
}

}  // namespace

std::string EscapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that the bytes of UTF-8 letters, which are 0x80 and above, do not fall under the
  // control character test below and pass through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // Control characters other than tab and line ends have no place in
        // a page (report lines may carry stray bytes of damaged records).
        if (c < 0x20 && c != '\t' && c != '\n') {
          out += ' ';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

json ReportToJson(const Report& report) {
  std::string sentence;
  const std::string verdict = Verdict(report, &sentence);
  json j;
  j["format"] = "cuspora-health-report";
  j["version"] = 1;
  j["made"] = report.made;
  j["database"] = report.database;
  j["noNames"] = report.noNames;
  j["size"] = {
      {"families", report.size.families},           {"patients", report.size.patients},
      {"ledgerEntries", report.size.ledgerEntries}, {"claims", report.size.claims},
      {"addresses", report.size.addresses},         {"insurancePlans", report.size.insurancePlans}};
  j["verdict"] = verdict;
  j["verdictText"] = sentence;
  j["total"] = TotalFindings(report);
  if (report.previous.empty()) {
    j["previous"] = nullptr;
  } else {
    j["previous"] = {{"file", report.previous}, {"made", report.previousMade}};
  }
  j["trend"] = json::array();
  for (const TrendPoint& p : report.trend)
    j["trend"].push_back({{"made", p.made}, {"total", p.total}});
  j["kinds"] = json::array();
  for (const KindResult& k : report.kinds) {
    // A kind missing from the catalogue is still written, with its key as title and empty
    // descriptions, so its findings are not lost from the JSON; the page skips such a kind.
    const KindInfo* info = FindKind(k.key);
    json kind;
    kind["key"] = k.key;
    kind["title"] = info != nullptr ? info->title : k.key;
    kind["checked"] = k.checked;
    kind["notChecked"] = k.notChecked;
    kind["count"] = k.count;
    kind["idLabel"] = info != nullptr ? info->idLabel : "";
    kind["foundBy"] = info != nullptr ? info->foundBy : "";
    kind["repair"] = info != nullptr ? info->repairMenu : "";
    kind["why"] = info != nullptr ? info->why : "";
    kind["repairs"] = info != nullptr ? info->repairs : "";
    kind["byHand"] = info != nullptr ? info->byHand : "";
    kind["examples"] = json::array();
    for (const Example& e : k.examples) {
      json ex = {{"id", e.id}};
      // The two keys are left out altogether, and ReportFromJson reads missing ones as empty text.
      if (!report.noNames) {
        ex["name"] = e.name;
        ex["detail"] = e.detail;
      }
      kind["examples"].push_back(ex);
    }
    // null means not compared, which is different from 0, where a comparison found no change.
    if (k.compared) {
      kind["new"] = k.newCount;
      kind["gone"] = k.goneCount;
    } else {
      kind["new"] = nullptr;
      kind["gone"] = nullptr;
    }
    // The ids are written in full, beyond the few examples, because CompareWithEarlier works out
    // new and gone findings of the next report from them.
    kind["ids"] = k.ids;
    j["kinds"].push_back(kind);
  }
  return j;
}

bool ReportFromJson(const json& j, Report* report) {
  // Only the format name decides whether the file is one of these reports; the version is not
  // looked at. Other missing fields take defaults, except kinds, which must be there.
  if (!j.is_object() || j.value("format", "") != "cuspora-health-report") return false;
  // A field of the wrong type throws inside the library and ends up as false. The report may then
  // be partly filled, so callers should pass a fresh one and drop it on failure.
  try {
    report->made = j.value("made", "");
    report->database = j.value("database", "");
    report->noNames = j.value("noNames", false);
    // The size, trend, verdict and total in the JSON are not read back; TotalFindings sums the
    // counts again for the trend.
    report->kinds.clear();
    for (const json& k : j.at("kinds")) {
      KindResult r;
      r.key = k.value("key", "");
      r.checked = k.value("checked", false);
      r.notChecked = k.value("notChecked", "");
      r.count = k.value("count", 0);
      if (k.contains("ids") && k["ids"].is_array())
        for (const json& id : k["ids"]) r.ids.push_back(id.get<int64_t>());
      for (const json& e : k.value("examples", json::array())) {
        Example ex;
        ex.id = e.value("id", int64_t{0});
        ex.name = e.value("name", "");
        ex.detail = e.value("detail", "");
        r.examples.push_back(ex);
      }
      report->kinds.push_back(r);
    }
  } catch (const json::exception&) {
    return false;
  }
  return true;
}

std::string PageHtml(const Report& report) {
  std::string sentence;
  const std::string verdict = Verdict(report, &sentence);
  std::string h;
  h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  h += "<title>Database health report, " + EscapeHtml(report.made) + "</title>\n";
  h += "<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
  h += "<header><h1>Database health report</h1>\n";
  h += "<p>Made " + EscapeHtml(report.made) + " of the practice database " +
       EscapeHtml(report.database) + "</p>\n";
  if (report.noNames) h += "<p>Written for support: records are named by their ids only.</p>\n";
  h += "</header>\n<main>\n";

  // The top: size, verdict, findings by kind.
  h += "<div class=\"summary\">\n<div class=\"card\"><table class=\"size\">\n";
  const std::pair<const char*, long> size[] = {{"Families", report.size.families},
                                               {"Patients", report.size.patients},
                                               {"Ledger entries", report.size.ledgerEntries},
                                               {"Claims", report.size.claims},
                                               {"Address records", report.size.addresses},
                                               {"Insurance plans", report.size.insurancePlans}};
  for (const auto& [label, n] : size)
    h += "<tr><td>" + std::string(label) + "</td><td class=\"n\">" + Grouped(n) + "</td></tr>\n";
  h += "</table></div>\n";
  h += "<div class=\"card\"><div class=\"verdict " + std::string(VerdictClass(verdict)) +
       "\" id=\"verdict\">" + EscapeHtml(verdict) + "</div>\n<p>" + EscapeHtml(sentence) + "</p>\n";
  h += "<p><b id=\"total\">" + Num(TotalFindings(report)) + "</b> findings in all.</p>\n";
  if (!report.previous.empty())
    h += "<p class=\"muted\">Compared with the report of " + EscapeHtml(report.previousMade) +
         " (" + EscapeHtml(report.previous) + ").</p>\n";
  else
    h += "<p class=\"muted\">The first report: nothing to compare with.</p>\n";
  h += "</div>\n</div>\n";
  h += "<div class=\"card\"><h2>Findings by kind</h2>\n" + FindingsChart(report) + "\n</div>\n";
  const std::string trend = TrendChart(report.trend);
  if (!trend.empty())
    h += "<div class=\"card\"><h2>Findings in the last reports</h2>\n" + trend + "\n</div>\n";

  h += "<nav class=\"card\"><h2>Kinds of finding</h2><ul>\n";
  for (const KindResult& k : report.kinds) {
    const KindInfo* info = FindKind(k.key);
    // Below this line k.key equals one of the catalogue's own keys, so it goes unescaped into link
    // targets and attributes. The sections further down skip the same kinds, which keeps each link
    // here pointing at an existing id.
    if (info == nullptr) continue;
    h += "<li><a href=\"#" + k.key + "\">" + EscapeHtml(info->title) + "</a>: " +
         (k.checked ? (k.count == 0 ? std::string("clean") : Num(k.count))
                    : std::string("not checked")) +
         "</li>\n";
  }
  h += "</ul></nav>\n";

  for (const KindResult& k : report.kinds) {
    const KindInfo* info = FindKind(k.key);
    if (info == nullptr) continue;
    const char* cls = !k.checked ? "kind unchecked" : k.count == 0 ? "kind clean" : "kind";
    h += "<section class=\"" + std::string(cls) + "\" id=\"" + k.key + "\" data-count=\"" +
         Num(k.count) + "\">\n";
    h += "<h2>" + EscapeHtml(info->title) + "<span class=\"count\">" +
         (k.checked ? (k.count == 0 ? std::string("Clean") : Num(k.count))
                    : std::string("Not checked")) +
         "</span></h2>\n";
    h += "<p class=\"muted\">Found by " + EscapeHtml(info->foundBy) + ".</p>\n";
    if (!k.checked) h += "<p>Not checked: " + EscapeHtml(k.notChecked) + "</p>\n";
    if (k.compared)
      h += "<p class=\"change\"><span class=\"new\">" + Num(k.newCount) +
           " new</span>, <span class=\"gone\">" + Num(k.goneCount) +
           " gone</span> since the previous report.</p>\n";
    // An unchecked kind shows its reason instead of a table, even if it holds some findings.
    if (k.checked && k.count > 0) {
      h += "<table class=\"examples\"><tr><th>" + EscapeHtml(info->idLabel) + "</th>";
      if (!report.noNames) h += "<th>Patient</th><th>As the check reported it</th>";
      h += "</tr>\n";
      for (const Example& e : k.examples) {
        h += "<tr><td>" + std::to_string(e.id) + "</td>";
        if (!report.noNames)
          h += "<td>" + EscapeHtml(e.name) + "</td><td class=\"detail\">" + EscapeHtml(e.detail) +
               "</td>";
        h += "</tr>\n";
      }
      h += "</table>\n";
      // The count can exceed the rows, because Findings::Add stops storing examples at its cap
      // while it goes on counting.
      if (static_cast<size_t>(k.count) > k.examples.size())
        h += "<p class=\"muted\">The first " + Num(static_cast<long>(k.examples.size())) + " of " +
             Num(k.count) + ".</p>\n";
    }
    h += "<dl><dt>Why it happens</dt><dd>" + EscapeHtml(info->why) + "</dd>\n";
    h += "<dt>Repair: " + EscapeHtml(info->repairMenu) + "</dt><dd>" + EscapeHtml(info->repairs) +
         "</dd>\n";
    h += "<dt>Left for a fix by hand</dt><dd>" + EscapeHtml(info->byHand) + "</dd></dl>\n";
    h += "</section>\n";
  }
  h += "<footer>Made on a throwaway copy of the database: the practice's own files were not "
       "changed. The same content is in the JSON file beside this page.</footer>\n";
  h += "</main>\n</body>\n</html>\n";
  return h;
}

bool WritePrivateFile(const std::string& path, const std::string& text, std::string* error) {
  // The text goes to a temporary file in the same folder first, because rename only replaces a
  // file in one step within one file system. A reader sees the old file or the complete new one,
  // never half of it.
  const std::string temporary = path + ".tmp." + std::to_string(getpid());
  // O_EXCL refuses a name that exists already and O_NOFOLLOW a symlink in its last part; O_CLOEXEC
  // keeps the descriptor out of child processes started meanwhile.
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  // The umask can take bits away from the mode given to open; this sets exactly 0600.
  bool ok = fchmod(fd, 0600) == 0;
  size_t done = 0;
  // write may take only part of the text, so the loop goes on from the bytes done. A call
  // interrupted by a signal is repeated; a result of 0 counts as failure rather than looping for
  // ever.
  while (ok && done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so that the final name does not come to stand for
  // contents still waiting to be written.
  ok = ok && fsync(fd) == 0;
  const int saved = errno;
  if (close(fd) != 0) ok = false;
  // rename() replaces a symlink at the name instead of following it.
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  // On failure the old file at the path, if there is one, is untouched, and the temporary is
  // removed.
  if (!ok) {
    *error = path + ": " + std::strerror(errno != 0 ? errno : saved);
    unlink(temporary.c_str());
  }
  return ok;
}

}  // namespace health
