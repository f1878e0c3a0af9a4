// Titles, bodies and code texts of the setup's exceptions, and the mapping
// of a bare code onto its exception.
#include "setup/BootstrapperException.h"

#include "core/string/Printf.h"
#include "setup/LocalizedStringTable.h"

namespace Bootstrapper {

// Turns error codes into user texts and bare codes into exceptions. The title, body and code text
// each take one field of the table row that the virtual errorEntry selects and pass it through
// localize, so a subclass that overrides only code gets its own texts. Going the other way,
// throwErrorCode picks the class for a number.
std::string BootstrapperException::localize(const char* key) const {
    return Localize(key);
}

std::string BootstrapperException::title() const {
    return localize(errorEntry().titleKey);
}

std::string BootstrapperException::body() const {
    return localize(errorEntry().bodyKey);
}

std::string BootstrapperException::codeText() const {
    return localize(errorEntry().code);
}

std::string BootstrapperExceptionStr::titleWithMessage() const {
    // The row follows the dynamic class, so a DirectoryCreationFailedException formats the title
    // of code 10. A title without "%s" comes out without the message.
    const std::string format = Localize(errorEntry().titleKey);
    char buffer[Korvanta::String::kPrintf1024Size];
    // The format is a title of our own table; its only conversion is one "%s".
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    Korvanta::String::SNPrintf(buffer, sizeof buffer, format.c_str(), message());
#pragma GCC diagnostic pop
    return buffer;
}

// Each case throws the class whose code returns the same number, so the handler in run reports the
// code that came in. A new case has to keep that match. A number without a case, such as 0 or 40,
// is reported as 1.
void throwErrorCode(int32_t code) {
    switch (code) {
        case 2:
            throw BadConnectionException();
        case 3:
            throw ServerErrorException();
        case 4:
            throw AgentMissingException();
        case 5:
            throw ClientMissingException();
        case 6:
            throw DownloadFailedException();
        case 7:
            throw AgentLaunchFailedException();
        case 8:
            throw ExtractionFailedException();
        case 9:
            throw IOFailedException("");
        case 10:
            throw DirectoryCreationFailedException("");
        case 11:
            throw FileCreationFailedException("");
        case 12:
            throw ClientLaunchFailedException();
        case 13:
            throw ClientUpdateFailedException();
        case 14:
            throw WriteFileException();
        case 15:
            throw OpenFileException();
        case 16:
            throw InsufficientDiskException();
        case 17:
            throw FailedToElevateException();
        case 18:
            throw SetupLaunchFailedException();
        default:
            throw BootstrapperException();
    }
}

}  // namespace Bootstrapper
