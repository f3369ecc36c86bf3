/*
 * Hands the command line to CClientApp::Run and returns its result as the exit code.
 */
#include "ui/client_app.h"

int main(int argc, char** argv) { return tolm3::ui::CClientApp::Run(argc, argv); }
