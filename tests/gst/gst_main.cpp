// Main of the GStreamer test programs.
#include "tests/gst/gst_test_main.h"

int main(int argc, char** argv) { return tqgsttest::RunGstTests(argc, argv); }
