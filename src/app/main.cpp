/*
 * Enters the desktop program through run, with no start-up hooks set.
 */
#include "app/desktop_app.hpp"

int main(int argc, char** argv) { return cairnote::app::run(argc, argv); }
