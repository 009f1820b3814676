// Messages about the run on standard error, and the number formats of the console lines.
#include "app/run/run_report.h"

#include <cstdio>

#include "base/console_line.h"

// Control bytes (which a name read from an archive may hold) become '?', so
// that they cannot drive the terminal.
std::string printableName(const std::string& name) {
    std::string shown = name;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return shown;
}

std::string groupedCount(uint64_t value) {
    std::string digits = std::to_string(value);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::string sizeSummary(uint64_t fileBytes, uint64_t entryBytes) {
    std::string text = " " + groupedCount(fileBytes) + " -> " + groupedCount(entryBytes);
    if (fileBytes > 0) {
        char rate[32];
        std::snprintf(rate, sizeof rate, " (%.2f bpb)", 8.0 * static_cast<double>(entryBytes) / static_cast<double>(fileBytes));
        text += rate;
    }
    return text;
}

void SkipReport::skipped(const std::string& name, const std::string& reason) {
    any_.store(true);
    writeErrorConsole("nimbolt: " + printableName(name) + ": " + reason + "\n");
}

void reportWarning(const std::string& text) { writeErrorConsole("nimbolt: " + printableName(text) + "\n"); }

std::string runSummary(bool encoding, const RunTotals& totals) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, " in %.1f s", totals.seconds);
    // With -u every file may be in the archive already: a run that appends
    // nothing says so, and how many files it found up to date.
    if (encoding && totals.files == 0) {
        std::string text = "nothing appended";
        if (totals.upToDate > 0)
            text += ", " + groupedCount(totals.upToDate) + (totals.upToDate == 1 ? " file" : " files") +
                    " up to date";
        return text + seconds;
    }
    std::string text = groupedCount(totals.files) + (totals.files == 1 ? " file" : " files");
    if (encoding) {
        text += ":" + sizeSummary(totals.bytesIn, totals.bytesOut) + seconds;
        if (totals.upToDate > 0)
            text += ", " + groupedCount(totals.upToDate) + " up to date, not appended";
        if (totals.inputAppended > 0)
            text += ", standard input appended (no time to compare)";
        return text;
    }
    text += " restored from " + groupedCount(totals.archives) + (totals.archives == 1 ? " archive" : " archives");
    return text + ": " + groupedCount(totals.bytesIn) + " -> " + groupedCount(totals.bytesOut) + seconds;
}
