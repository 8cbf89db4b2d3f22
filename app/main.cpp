#include "app/startup.h"

int main() { lv::app::run(); }
