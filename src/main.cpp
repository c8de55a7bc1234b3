#include "app/program.hpp"

int main(int argc, char** argv) { tw::app::run(argc, argv); }
