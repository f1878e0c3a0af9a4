// The setup's exception family. Every class answers a code that selects a
// row of the error table; the title is the localised text of that row.
// Exceptions are thrown by value; clone and raise keep the dynamic class
// when a catcher must hold one and throw it again later.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "setup/ErrorTable.h"

namespace Bootstrapper {

class BootstrapperException : public virtual std::exception {
public:
    BootstrapperException() = default;
    BootstrapperException(const BootstrapperException&) = default;
    ~BootstrapperException() override = default;

    virtual int32_t code() const { return 1; }
    // The localised title of the row.
    virtual std::string title() const;
    // The row's body key and code string passed through the text table.
    virtual std::string body() const;
    virtual std::string codeText() const;
    virtual std::string localize(const char* key) const;
    virtual const ErrorTableEntry& errorEntry() const { return ErrorEntryOf(code()); }

    virtual std::unique_ptr<BootstrapperException> clone() const {
        return std::make_unique<BootstrapperException>(*this);
    }
    [[noreturn]] virtual void raise() const { throw *this; }
};

// Carries a message; the three leaves with a message show it through the
// "%s" of their title (only Err_Dir_Create_Title has one).
class BootstrapperExceptionStr : public virtual BootstrapperException {
public:
    explicit BootstrapperExceptionStr(const char* message) : m_message(message ? message : "") {}
    const char* message() const { return m_message.c_str(); }

    std::unique_ptr<BootstrapperException> clone() const override {
        return std::make_unique<BootstrapperExceptionStr>(*this);
    }
    [[noreturn]] void raise() const override { throw *this; }

protected:
    // The row's title used as a format for the message, cut at 1023 bytes.
    std::string titleWithMessage() const;

private:
    std::string m_message;
};

// Carries the Agent's code.
class BootstrapperExceptionInt : public virtual BootstrapperException {
public:
    explicit BootstrapperExceptionInt(int32_t value) : m_value(value) {}
    virtual int32_t value() const { return m_value; }

    std::unique_ptr<BootstrapperException> clone() const override {
        return std::make_unique<BootstrapperExceptionInt>(*this);
    }
    [[noreturn]] void raise() const override { throw *this; }

private:
    int32_t m_value;
};

#define KV_SETUP_EXCEPTION(Name, errorCode)                             \
    class Name : public virtual BootstrapperException {                 \
    public:                                                             \
        int32_t code() const override { return errorCode; }             \
        std::unique_ptr<BootstrapperException> clone() const override { \
            return std::make_unique<Name>(*this);                       \
        }                                                               \
        [[noreturn]] void raise() const override { throw *this; }       \
    }

KV_SETUP_EXCEPTION(BadConnectionException, 2);
KV_SETUP_EXCEPTION(ServerErrorException, 3);
KV_SETUP_EXCEPTION(AgentMissingException, 4);
KV_SETUP_EXCEPTION(ClientMissingException, 5);
KV_SETUP_EXCEPTION(DownloadFailedException, 6);
KV_SETUP_EXCEPTION(AgentLaunchFailedException, 7);
KV_SETUP_EXCEPTION(ExtractionFailedException, 8);
KV_SETUP_EXCEPTION(ClientLaunchFailedException, 12);
KV_SETUP_EXCEPTION(ClientUpdateFailedException, 13);
KV_SETUP_EXCEPTION(WriteFileException, 14);
KV_SETUP_EXCEPTION(OpenFileException, 15);
KV_SETUP_EXCEPTION(InsufficientDiskException, 16);
KV_SETUP_EXCEPTION(FailedToElevateException, 17);
KV_SETUP_EXCEPTION(SetupLaunchFailedException, 18);
KV_SETUP_EXCEPTION(SecondLoginDisabledException, 19);
KV_SETUP_EXCEPTION(ClientConflictException, 1);
KV_SETUP_EXCEPTION(ClientInstallFailedException, 1);

#undef KV_SETUP_EXCEPTION

#define KV_SETUP_MESSAGE_EXCEPTION(Name, errorCode)                               \
    class Name : public virtual BootstrapperExceptionStr {                        \
    public:                                                                       \
        explicit Name(const char* message) : BootstrapperExceptionStr(message) {} \
        int32_t code() const override { return errorCode; }                       \
        std::string title() const override { return titleWithMessage(); }         \
        std::unique_ptr<BootstrapperException> clone() const override {           \
            return std::make_unique<Name>(*this);                                 \
        }                                                                         \
        [[noreturn]] void raise() const override { throw *this; }                 \
    }

KV_SETUP_MESSAGE_EXCEPTION(IOFailedException, 9);
KV_SETUP_MESSAGE_EXCEPTION(DirectoryCreationFailedException, 10);
KV_SETUP_MESSAGE_EXCEPTION(FileCreationFailedException, 11);

#undef KV_SETUP_MESSAGE_EXCEPTION

#define KV_SETUP_VALUE_EXCEPTION(Name)                                    \
    class Name : public virtual BootstrapperExceptionInt {                \
    public:                                                               \
        explicit Name(int32_t value) : BootstrapperExceptionInt(value) {} \
        std::unique_ptr<BootstrapperException> clone() const override {   \
            return std::make_unique<Name>(*this);                         \
        }                                                                 \
        [[noreturn]] void raise() const override { throw *this; }         \
    }

KV_SETUP_VALUE_EXCEPTION(UpdateFailureException);
KV_SETUP_VALUE_EXCEPTION(UpdateImpededException);

#undef KV_SETUP_VALUE_EXCEPTION

// Throws the exception of a bare error code: the leaf of codes 2 to 18 (the
// message-carrying ones with an empty message), the generic error otherwise.
[[noreturn]] void throwErrorCode(int32_t code);

// The help link of an error: "http://" + locale + "." + the redirect
// service's domain, then "/TVRK/<locale>/setup/error/<code string>". A
// locale that is not two lower-case and two upper-case letters becomes enUS,
// and a code string with anything but letters and digits is left out.
std::string BuildErrorHelpUrl(const char* locale, const char* codeString);
// The redirect service's domain: a setting, with the maker's domain until
// one is set. An empty or ill-formed host name restores the default.
void SetErrorHelpDomain(const char* domain);
std::string GetErrorHelpDomain();

}  // namespace Bootstrapper
