// The overwrite question on the console, and the run's standing answer.
#include "app/run/overwrite_answer.h"

#include "app/run/console_key.h"
#include "app/run/run_report.h"
#include "base/console_line.h"
#include "base/fatal_error.h"

bool OverwriteQuestion::ask(const std::string& name) {
    const OverwriteAnswer standing = standing_.load();
    // With -n the caller's line says that the file was kept.
    if (standing == OverwriteAnswer::No)
        return false;
    if (standing == OverwriteAnswer::Yes)
        return true;
    // The question is shown by the first read, once the terminal takes single keys.
    std::string question = printableName(name) + " already exists, overwrite?: <Y>es, <N>o, <A>ll, <Q>uit?";
    for (;;) {
        int key = readConsoleKey(question);
        question.clear();
        if (key >= 'a' && key <= 'z')
            key -= 'a' - 'A';
        if (key == 13 || key == 'Y')
            return true;
        if (key == 'A') {
            standing_ = OverwriteAnswer::Yes;
            return true;
        }
        if (key == 'N')
            return false;
        if (key == 27 || key == 'Q') {
            writeConsole("User break!\n");
            fatalError<ErrorText::userBreak>();
        }
        // No answer left in a script's input: nobody said to replace the
        // file, so the run stops and says how to answer without asking.
        if (key < 0)
            fatalError<ErrorText::answerNeeded>(printableName(name).c_str());
    }
}
