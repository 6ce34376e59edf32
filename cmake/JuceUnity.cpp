// The framework's module sources are compiled into this library by CMake;
// this file only gives the target a translation unit of its own.
