#include "app/CorvantixApplication.h"

START_JUCE_APPLICATION (CorvantixApplication)
