// The names panel.cfg gives its windows and gauges, as the bench writes them in files and in
// messages: [Window07], Window07= in [Window Titles], gauge07=. Panel builders write the numbers
// with at least two digits, and so does the bench; a number that needs more takes them (gauge123).
// The reader takes keys in any letter case and digit count (gauge7, GAUGE07).
#pragma once

#include <string>

namespace panel {

// "07" for 7, "123" for 123; a negative number as std::to_string writes it.
std::string TwoDigits(int number);
// "Window07": a window's section name, and the key of its title in [Window Titles].
std::string WindowName(int window);
// "[Window07]".
std::string WindowSection(int window);
// "gauge07".
std::string GaugeKey(int gauge);

}  // namespace panel
