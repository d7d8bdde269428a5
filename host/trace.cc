/*
 * Numbers and dates become text first and then go through the text overloads, so pieces land in
 * the line in call order.
 */
#include "host/trace.h"

#include "host/picture.h"
#include "host/real_text.h"

namespace tolvs {

TraceLine& TraceLine::operator<<(Real value) { return *this << RealToText(value); }

TraceLine& TraceLine::operator<<(Long value) { return *this << std::to_string(value); }

TraceLine& TraceLine::operator<<(AsDate date) { return *this << PictureD6(date.serial); }

void WriteTrace(HostData& host, const TraceLine& line) { host.AppendTrace(TraceRecord(line.text())); }

}  // namespace tolvs
