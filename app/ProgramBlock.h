#pragma once
// The program block: decides the start mode, prepares the global services and runs the
// main window until its close sequence ends the message loop. Cut into steps so that tests
// run all of them but the application object and the loop in their own process:
//   (the application object, which takes Qt's own options out of the arguments)
//   ProgramStart     arguments, basket-application probe, start mode, middleware library
//   ProgramServices  CLMemory, then the stored language in stand-alone mode
//   (the main window and the loop)
//   ProgramEnd       CLMemory freed, the middleware library unloaded
#include <QString>
#include <QStringList>
#include <functional>

// Stores the arguments, sets BasketAppRunning (IsFerrovaneClient) and StartMode, and in
// basket mode loads the middleware library (a failure is logged; the start goes on).
void ProgramStart(const QStringList& arguments);
// InitializeCLMemory (failures swallowed), then ApplyStoredLanguage in stand-alone mode
// without a basket application. The global objects must exist.
void ProgramServices();
// The language of the registry value "Config": an empty value is filled from
// "Default/Quillpage.zcfg" of the program folder first; the text between "<Langue>" and
// "</Langue>" becomes CLMemory's language when that language's file exists. Failures are
// swallowed; the language then stays as it was.
void ApplyStoredLanguage();
// Frees CLMemory; unloads the middleware library when ProgramStart loaded it, unless
// keepMiddleware (a sender thread that never ended may still use it).
void ProgramEnd(bool keepMiddleware);

// Ends the message loop: the one way the program stops, called by the close sequence.
void EndMessageLoop();
// Times EndMessageLoop was called in this process (tests look at it).
int EndMessageLoopCount();
// A test's stand-in for quitting the loop (nullptr gives the real one back).
void SetEndMessageLoopHook(std::function<void()> hook);

// The whole block: the program's entry point. Returns the process's exit code.
int RunProgram(int argc, char** argv);
