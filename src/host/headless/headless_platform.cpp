// Headless platform: printed alerts and log lines, a virtual clock, a virtual display.
#include "host/headless/headless_platform.h"

namespace velm {

HeadlessPlatform::HeadlessPlatform(HeadlessOptions options, FILE* out) : options_(options), out_(out) {}

std::string OneLine(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    for (char c : text) {
        if (c == '\n') line += "\\n";
        else line += c;
    }
    return line;
}

void HeadlessPlatform::ShowAlert(const std::string& text) {
    alerts.push_back(text);
    if (echo && out_) {
        std::fprintf(out_, "alert: %s\n", OneLine(text).c_str());
        std::fflush(out_);
    }
}

void HeadlessPlatform::SystemLog(const std::string& line) {
    logLines.push_back(line);
    if (echo && out_) {
        std::fprintf(out_, "log: %s\n", OneLine(line).c_str());
        std::fflush(out_);
    }
}

LocalDateTime HeadlessPlatform::LocalTime() {
    // A fixed calendar start moved on by the virtual clock keeps runs repeatable.
    LocalDateTime t;
    t.year = 2000;
    uint64_t secs = nowNanos_ / 1000000000ull;
    t.second = int(secs % 60);
    t.minute = int(secs / 60 % 60);
    t.hour = int(secs / 3600 % 24);
    t.weekday = 6;  // 2000-01-01 was a Saturday
    return t;
}

bool HeadlessPlatform::OpenURL(const std::string& url) {
    openedUrls.push_back(url);
    return true;
}

std::vector<DisplayInfo> HeadlessPlatform::Displays() {
    DisplayInfo d;
    d.bounds = {0, 0, options_.displayWidth, options_.displayHeight};
    d.visible = d.bounds;
    return {d};
}

void HeadlessPlatform::PumpEvents(Host& host, uint64_t deadlineNanos) {
    if (feedEvents) feedEvents(host, deadlineNanos);
    if (deadlineNanos > nowNanos_) nowNanos_ = deadlineNanos;
}

void HeadlessPlatform::InvalidateRect(int32_t, int32_t, int32_t, int32_t) { ++invalidations; }

}  // namespace velm
