#pragma once
// Dates and times as the station's programs keep them: a day count since 30/12/1899 00:00 with the
// time of day as its fraction. 0 means "no date".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/Relogio.hpp"

namespace vorzo {

struct PartesDataHora {
  int ano = 1899, mes = 12, dia = 30, hora = 0, minuto = 0, segundo = 0, milissegundo = 0;
};

// The three declared kinds share one representation; their distinct types tell the data layer
// which literal and JSON form a property takes.
struct TDateTime {
  double dias = 0;
  friend bool operator==(TDateTime a, TDateTime b) = default;
};
struct TDate {
  double dias = 0;
  friend bool operator==(TDate a, TDate b) = default;
};
struct TTime {
  double dias = 0;
  friend bool operator==(TTime a, TTime b) = default;
};

// Conversions go through whole milliseconds, rounded to the nearest, so 14:07:09 never prints
// as 14:07:08.
double CodificarDataHora(const PartesDataHora& p);
PartesDataHora DecodificarDataHora(double dias);
int64_t MilissegundosDe(double dias);
double DiasDe(int64_t milissegundos);

bool Bissexto(int ano);
// Days of a month (1 to 12) of that year.
int DiasNoMes(int ano, int mes);

// The local date and time now (from the injectable clock).
double AgoraDias();
double DiasDeInstante(Instante instante);
// Seconds east of UTC of the local zone at the clock's present moment (daylight saving included).
long DeslocamentoUtcAgora();
// That offset as "+hh:mm" / "-hh:mm"; with another separator between hours and minutes (the cloud
// token's offset has none: "+hhmm").
std::string TextoDeslocamentoUtcAgora(std::string_view separador = ":");

// Fixed text forms (never the process locale).
std::string FormatarDataHoraBr(double dias);  // "DD/MM/YYYY hh:mm:ss"
std::string FormatarDataBr(double dias);      // "DD/MM/YYYY"
std::string FormatarHora(double dias);        // "hh:mm:ss"
std::string FormatarDataIso(double dias);     // "YYYY-MM-DD"
std::string FormatarDataHoraIso(double dias); // "YYYY-MM-DD hh:mm:ss"
// "YYYY-MM-DDThh:mm:ss.zzzZ": the stored date and time as they stand, marked as UTC without any
// time-zone conversion (the zero date is "1899-12-30T00:00:00.000Z").
std::string FormatarDataHoraIso8601(double dias);

// Day-first text as the writers produce it ("DD/MM/YYYY", "DD/MM/YYYY hh:mm[:ss]", "hh:mm[:ss]"),
// and the database's ISO forms ("YYYY-MM-DD", "YYYY-MM-DD hh:mm:ss[.fff][+zz]", "hh:mm:ss[.fff]").
// Nothing when the text is none of them or names an impossible date.
std::optional<double> LerDataHora(std::string_view texto);

}  // namespace vorzo
