#pragma once
// Calendar arithmetic over the day-count dates of DataHora.hpp: weekdays, days and calendar
// months added, dates from their parts, the weekend shift. Times of day ride along unchanged.
namespace vorzo {

// 1 (Sunday) to 7 (Saturday).
int DiaDaSemana(double dias);
bool FimDeSemana(double dias);

// The date (00:00) of that day, month and year; Erro when there is no such date (31/04, 29/02 of
// a common year, month 13, day 0).
double CodificarData(int ano, int mes, int dia);
void DecodificarData(double dias, int& ano, int& mes, int& dia);

// Calendar months added (or taken away); a day the target month lacks becomes its last day
// (31/01 + 1 month is 28/02 or 29/02).
double SomarMeses(double dias, int meses);

// Days added one at a time. Without contarFimDeSemana a Saturday or Sunday is stepped over without
// being counted: two days from a Friday give the Tuesday, with the weekend counted the Sunday.
double SomarDias(double dias, int quantidade, bool contarFimDeSemana = true);

// The weekly due-date rule: the date moved on to weekday `diaDaSemana` (1 Sunday to 7 Saturday),
// a whole week when it already is that weekday: with w the date's weekday and v the one asked,
// w = v gives +7, w < v gives +(v − w), w > v gives +(7 − w + v).
double ProximoDiaDaSemana(double dias, int diaDaSemana);

// A Saturday moves to the Monday (two days on), a Sunday to the Monday (one day on).
double ForaDoFimDeSemana(double dias);

}  // namespace vorzo
