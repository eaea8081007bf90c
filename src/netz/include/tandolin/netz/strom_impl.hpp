#pragma once
// Definitions of the stream halves' asynchronous templates (forwarding to the type-erased core).
