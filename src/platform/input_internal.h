#pragma once
// What only input.cpp and the unit tests reach.

namespace glimra::platform::input {

// Called after the input turned readable and before it is read, so that a
// test can record a stop signal in exactly that gap; nullptr for none.
using ReadObserver = void (*)();
void observeReads(ReadObserver observer);

}  // namespace glimra::platform::input
