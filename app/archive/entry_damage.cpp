// Naming the archive and the entry in front of the damage found there.
#include "app/archive/entry_damage.h"

#include "app/run/run_report.h"

// Builds the message from whatever is known of the entry, and throwEntryDamage uses it to throw a
// caught error again under its original text code.
std::string entryDamageMessage(const std::string& archiveName, uint32_t entryNumber, const std::string& name,
                               const std::string& cause) {
    if (entryNumber == 0)
        return cause;
    if (name.empty())
        return errorText<ErrorText::entryDamageUnnamed>(printableName(archiveName), entryNumber, cause);
    return errorText<ErrorText::entryDamage>(printableName(archiveName), entryNumber, printableName(name), cause);
}

void throwEntryDamage(const FatalError& error, const std::string& archiveName, uint32_t entryNumber,
                      const std::string& name) {
    // The caught message becomes the cause, so an error already named this way would be prefixed
    // twice.
    throw FatalError(error.text(), entryDamageMessage(archiveName, entryNumber, name, error.what()));
}
