#include "app/assembly.hpp"

int main(int argc, char** argv) { tw::app::run(argc, argv); }
