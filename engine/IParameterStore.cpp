/*
 * Gives the otherwise abstract parameter store its out-of-line virtual destructor.
 */
#include "IParameterStore.h"

IParameterStore::~IParameterStore() = default;
