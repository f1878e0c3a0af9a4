// Attribute reading and item texts of the manifest items.
#include "streaming/manifests/ManifestItems.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "core/string/Compare.h"

namespace Korvanta::Streaming::Manifests {

namespace {

// Moves manifest items between attribute lines and typed fields. Each ReadAttribute matches the
// tag through Is, stores the value and returns true, or returns false for a tag it does not take.
// Numbers pass through ParseDecimal, which clamps instead of failing, so a bad number does not
// make ReadAttribute fail. Each WriteText override appends a header line and tab-indented
// attributes to the caller's string through AppendLine. References to other items stay plain names
// here; ManifestInfo::LinkItems resolves them after reading.
bool Is(const char* tag, const char* name) {
    return String::EqualNoCase(tag, name);
}

// Positions 2 and 3 (the format and its first argument) let the compiler check each call's
// arguments against its format.
void AppendLine(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats twice: once without a buffer to get the length, then straight into the grown string, so
// a line of any length fits without a fixed buffer.
void AppendLine(std::string* out, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    // The measuring pass uses up its argument list, so the writing pass needs a copy taken
    // beforehand.
    va_copy(again, arguments);
    int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    // An empty result or a formatting error (negative length) leaves the string as it was.
    if (length > 0) {
        size_t at = out->size();
        // One byte more than the text, because vsnprintf also writes a terminating NUL; the second
        // resize drops it again.
        out->resize(at + static_cast<size_t>(length) + 1);
        std::vsnprintf(out->data() + at, static_cast<size_t>(length) + 1, format, again);
        out->resize(at + static_cast<size_t>(length));
    }
    va_end(again);
}

}  // namespace

int64_t ParseDecimal(const char* text, int64_t minimum, int64_t maximum) {
    if (text == nullptr) {
        // Null counts as 0, moved to the nearer bound when 0 lies outside the range.
        return 0 < minimum ? minimum : (0 > maximum ? maximum : 0);
    }
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) {
        ++text;
    }
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') {
        ++text;
    }
    // Accumulated as a negative number, whose range holds every int64_t.
    int64_t value = 0;
    bool clipped = false;
    for (; *text >= '0' && *text <= '9'; ++text) {
        int digit = *text - '0';
        // Tested before multiplying, so the next step cannot overflow. At -922337203685477580 a
        // digit 8 still passes and gives exactly INT64_MIN, while a digit 9 makes the limit
        // -922337203685477579 and clips.
        if (value < (INT64_MIN + digit) / 10) {
            clipped = true;
            value = INT64_MIN;
            break;
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        // INT64_MIN has no positive counterpart, so an unsigned "9223372036854775808" becomes
        // INT64_MAX instead of being negated.
        value = (clipped || value == INT64_MIN) ? INT64_MAX : -value;
    }
    if (value < minimum) {
        return minimum;
    }
    return value > maximum ? maximum : value;
}

int32_t ParseInt32(const char* text) {
    // The value is already within 32 bits, so the cast cannot wrap: "3000000000" gives 2147483647.
    return static_cast<int32_t>(ParseDecimal(text, INT32_MIN, INT32_MAX));
}

int64_t ParseInt64(const char* text) {
    return ParseDecimal(text, INT64_MIN, INT64_MAX);
}

bool ManifestItem::ReadAttribute(const char*, const char*) {
    return false;
}

// An item type without an override, such as ParameterItem, adds no text.
void ManifestItem::WriteText(std::string*) const {}

bool TransportItem::ReadAttribute(const char* tag, const char* value) {
    if (Is(tag, "md5size")) {
        md5size = ParseInt32(value);
    } else if (Is(tag, "splitsize")) {
        splitsize = ParseInt32(value);
    } else {
        return false;
    }
    return true;
}

void TransportItem::WriteText(std::string* out) const {
    AppendLine(out, "transport=%s\r\n", name.c_str());
    AppendLine(out, "\tmd5size=%d\r\n", md5size);
    AppendLine(out, "\tsplitsize=%d\r\n", splitsize);
}

bool FileItem::ReadAttribute(const char* tag, const char* value) {
    if (Is(tag, "name")) {
        fileName = value;
    } else if (Is(tag, "size")) {
        size = ParseInt64(value);
    } else if (Is(tag, "fileversion")) {
        fileVersion = ParseInt32(value);
    } else if (Is(tag, "flags")) {
        flags = ParseInt32(value);
    } else if (Is(tag, "path")) {
        path = value;
        // A freshly read path is a server path item's name again. Without clearing the kept name,
        // LinkFile would look up the old one.
        pathItemName.clear();
    } else if (Is(tag, "transportitem")) {
        transportName = value;
    } else if (Is(tag, "validserver")) {
        // Repeated lines add up here and for "tag"; for the single-valued attributes the last line
        // wins.
        validServers.emplace_back(value);
    } else if (Is(tag, "priority")) {
        priority = ParseInt32(value);
    } else if (Is(tag, "tag")) {
        tags.emplace_back(value);
    } else {
        return false;
    }
    return true;
}

void FileItem::WriteText(std::string* out) const {
    // Directory entries (size 0) and negative sizes produce no text, and ManifestInfo::Write then
    // skips them.
    if (size <= 0) {
        return;
    }
    AppendLine(out, "file=%s\r\n", name.c_str());
    AppendLine(out, "\tname=%s\r\n", fileName.c_str());
    AppendLine(out, "\tsize=%" PRId64 "\r\n", size);
    AppendLine(out, "\tfileversion=%d\r\n", fileVersion);
    AppendLine(out, "\tflags=%d\r\n", flags);
    AppendLine(out, "\tpath=%s\r\n", path.c_str());
    if (!transportName.empty()) {
        AppendLine(out, "\ttransportitem=%s\r\n", transportName.c_str());
    }
    // The line is left out while priority holds its default of -1 or another negative number.
    if (priority >= 0) {
        AppendLine(out, "\tpriority=%d\r\n", priority);
    }
    for (const std::string& tag : tags) {
        AppendLine(out, "\ttag=%s\r\n", tag.c_str());
    }
}

void FileItem::UpdateActive(const std::vector<std::string>& selected) {
    // All tags must be selected, not just one: tags "en" and "hd" with only "en" selected make the
    // file inactive.
    active = std::all_of(tags.begin(), tags.end(), [&](const std::string& tag) {
        return std::find(selected.begin(), selected.end(), tag) != selected.end();
    });
}

// Starts with one entry at time 0 and usage 100, the same schedule that LinkItems rebuilds before
// adding time slots.
ServerItem::ServerItem(std::string name) : ManifestItem(std::move(name)), schedule{{0, 100}} {}

bool ServerItem::ReadAttribute(const char* tag, const char* value) {
    if (Is(tag, "location")) {
        location = value;
    } else if (Is(tag, "timeslotid")) {
        // Only the name is kept; LinkItems looks it up after the whole manifest is read, so a slot
        // may be defined after the server.
        timeslotIds.emplace_back(value);
    } else if (Is(tag, "maxretry")) {
        maxRetry = ParseInt32(value);
    } else if (Is(tag, "candeactivate")) {
        canDeactivate = ParseInt32(value);
    } else {
        return false;
    }
    return true;
}

void ServerItem::WriteText(std::string* out) const {
    AppendLine(out, "server=%s\r\n", name.c_str());
    AppendLine(out, "\tlocation=%s\r\n", location.c_str());
    // A copy written for later runs keeps the server's schedule and settings.
    for (const std::string& id : timeslotIds) {
        AppendLine(out, "\ttimeslotid=%s\r\n", id.c_str());
    }
    AppendLine(out, "\tmaxretry=%d\r\n", maxRetry);
    AppendLine(out, "\tcandeactivate=%d\r\n", canDeactivate);
}

bool ServerPathItem::ReadAttribute(const char* tag, const char* value) {
    if (!Is(tag, "path")) {
        return false;
    }
    path = value;
    return true;
}

void ServerPathItem::WriteText(std::string* out) const {
    AppendLine(out, "serverpath=%s\r\n", name.c_str());
    AppendLine(out, "\tpath=%s\r\n", path.c_str());
}

bool TimeslotItem::ReadAttribute(const char* tag, const char* value) {
    if (Is(tag, "starttime")) {
        startTime = Time::ParseTimeOfDay(value);
    } else if (Is(tag, "endtime")) {
        endTime = Time::ParseTimeOfDay(value);
    } else if (Is(tag, "usage")) {
        usage = ParseInt32(value);
    } else {
        return false;
    }
    return true;
}

void TimeslotItem::WriteText(std::string* out) const {
    Time::Fields start{};
    Time::Fields end{};
    Time::Split(startTime, &start);
    Time::Split(endTime, &end);
    AppendLine(out, "timeslot=%s\r\n", name.c_str());
    // Only hours and minutes are written, each padded to two digits, as in 08:05; seconds are
    // dropped.
    AppendLine(out, "\tstarttime=%02d:%02d\r\n", start.hour, start.minute);
    AppendLine(out, "\tendtime=%02d:%02d\r\n", end.hour, end.minute);
    AppendLine(out, "\tusage=%d\r\n", usage);
}

bool ParameterItem::ReadAttribute(const char* tag, const char* value) {
    if (!Is(tag, "value")) {
        return false;
    }
    // The parameter hides the member of the same name, so this-> is needed to reach the field.
    this->value = value;
    return true;
}

}  // namespace Korvanta::Streaming::Manifests
