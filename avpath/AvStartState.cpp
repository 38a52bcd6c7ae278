/*
 * Closes the start event together with the state that holds it.
 */
#include "avpath/AvStartState.h"

AvStartState::~AvStartState() {
  if (startEvent != nullptr) CloseHandle(startEvent);
}
