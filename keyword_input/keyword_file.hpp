// Keyword search in text files read as lines of exactly 200 characters
// (longer lines cut, shorter ones blank-padded).
//
// scan_key_words finds the first line that contains the key anywhere, after
// TABs became blanks and comment text (from the first of '#', '$', '!', '@')
// was blanked, compared upper-cased; the file is left just after that line.
//
// read_key_words finds the first line of the form KEY = value, where the key
// is the whole text left of the first '='; value is the rest of the line as
// read (own case, TABs as blanks, no comment stripping), left-adjusted.
//
// Both compare the key as exactly nchar characters (cut or blank-padded).
#pragma once

#include <string>

#include "fileformats/free_read.hpp"
#include "fileformats/text_field.hpp"

constexpr std::size_t keyword_line_width = 200;

// str_in cut or blank-padded to len, then a..z upper-cased within its trimmed length.
std::string transform_to_upper(const std::string& str_in, std::size_t len);
// Every TAB within the trimmed length of text becomes a blank.
void normal_char(std::string& text);

bool scan_key_words(text_input& file, const std::string& key, int nchar);
// value receives exactly 200 characters.
bool read_key_words(text_input& file, const std::string& key, int nchar, std::string& value);
