#!/usr/bin/env python3
"""Writes the profile page's country list (two-letter code to English short
name in plain ASCII) from Debian's iso-codes data.

usage: make_countries.py ISO_3166_1_JSON OUTPUT
"""
import json
import sys
import unicodedata

# Common forms used in place of the standard's names, and the one code the
# standard does not list (Kosovo).
COMMON_NAMES = {
    "BN": "Brunei",
    "BQ": "Bonaire, Saint Eustatius and Saba ",
    "CC": "Cocos Islands",
    "CD": "Democratic Republic of the Congo",
    "CG": "Republic of the Congo",
    "CI": "Ivory Coast",
    "CV": "Cape Verde",
    "CZ": "Czech Republic",
    "FK": "Falkland Islands",
    "FM": "Micronesia",
    "KP": "North Korea",
    "KR": "South Korea",
    "MF": "Saint Martin",
    "MK": "Macedonia",
    "PS": "Palestinian Territory",
    "RU": "Russia",
    "SH": "Saint Helena",
    "SX": "Sint Maarten",
    "SZ": "Swaziland",
    "TL": "East Timor",
    "TR": "Turkey",
    "VA": "Vatican",
    "VG": "British Virgin Islands",
    "VI": "U.S. Virgin Islands",
    "XK": "Kosovo",
}


def plain_ascii(text):
    decomposed = unicodedata.normalize("NFKD", text)
    return "".join(c for c in decomposed if not unicodedata.combining(c)).encode("ascii", "ignore").decode()


def main():
    source, output = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8") as f:
        entries = json.load(f)["3166-1"]
    countries = {}
    for entry in entries:
        code = entry["alpha_2"]
        countries[code] = plain_ascii(entry.get("common_name", entry["name"]))
    for code, name in COMMON_NAMES.items():
        countries[code] = name
    with open(output, "w", encoding="ascii") as f:
        json.dump(countries, f, indent=4, sort_keys=True, ensure_ascii=True)
        f.write("\n")


if __name__ == "__main__":
    main()
