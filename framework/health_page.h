// The two files of a health report: one self-contained HTML page (inline
// CSS, SVG charts, no scripts, nothing fetched) and its JSON form.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "framework/health_report.h"

namespace health {

nlohmann::json ReportToJson(const Report& report);
bool ReportFromJson(const nlohmann::json& json, Report* report);

std::string PageHtml(const Report& report);

// Text escaped for HTML element content and attribute values.
std::string EscapeHtml(const std::string& text);

// Writes `text` to `path` owner-only (0600), never through a symlink, and
// flushed to disk. False with a reason.
bool WritePrivateFile(const std::string& path, const std::string& text, std::string* error);

}  // namespace health
