#pragma once

// The reports about the program itself. Each writes to standard output.

// Two lines: the running system (kernel, product name, processor architecture) and the Qt
// version the program was built against.
void printAbout();

// The built-in licence document, exactly as stored.
void printLicense();

// The built-in version history, newest entry first, exactly as stored.
void printHistory();
