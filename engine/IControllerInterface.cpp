/*
 * Defines the destructor, which leaves deleting the child managers to QObject.
 */
#include "IControllerInterface.h"

IControllerInterface::~IControllerInterface() = default;
