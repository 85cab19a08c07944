// The library's entry point. Loading the library runs only its static
// initialisation (the host application's setup and the three channel control
// blocks); nothing else happens on load or unload, and no thread starts until
// the host application calls a start export.
#include "MeasurementSystem.h"
