#include "framework/Calendario.hpp"

#include <cmath>
#include <cstdint>
#include <string>

#include "framework/DataHora.hpp"
#include "framework/Erro.hpp"

namespace vorzo {

int DiaDaSemana(double dias) {
  // 30/12/1899 (day 0) was a Saturday.
  const int64_t n = static_cast<int64_t>(std::floor(dias));
  return static_cast<int>(((n - 1) % 7 + 7) % 7) + 1;
}

bool FimDeSemana(double dias) {
  const int d = DiaDaSemana(dias);
  return d == 1 || d == 7;
}

double CodificarData(int ano, int mes, int dia) {
  if (ano < 1 || ano > 9999 || mes < 1 || mes > 12 || dia < 1 || dia > DiasNoMes(ano, mes)) {
    throw Erro("Data inválida: " + std::to_string(dia) + "/" + std::to_string(mes) + "/" + std::to_string(ano));
  }
  return CodificarDataHora(PartesDataHora{.ano = ano, .mes = mes, .dia = dia});
}

void DecodificarData(double dias, int& ano, int& mes, int& dia) {
  const PartesDataHora p = DecodificarDataHora(dias);
  ano = p.ano;
  mes = p.mes;
  dia = p.dia;
}

double SomarMeses(double dias, int meses) {
  PartesDataHora p = DecodificarDataHora(dias);
  const int64_t total = static_cast<int64_t>(p.ano) * 12 + (p.mes - 1) + meses;
  const int64_t ano = total >= 0 ? total / 12 : (total - 11) / 12;
  p.ano = static_cast<int>(ano);
  p.mes = static_cast<int>(total - ano * 12) + 1;
  if (p.ano < 1 || p.ano > 9999) throw Erro("Data fora do calendário: " + std::to_string(p.ano));
  if (p.dia > DiasNoMes(p.ano, p.mes)) p.dia = DiasNoMes(p.ano, p.mes);
  return CodificarDataHora(p);
}

double SomarDias(double dias, int quantidade, bool contarFimDeSemana) {
  if (contarFimDeSemana) return dias + quantidade;
  const int passo = quantidade < 0 ? -1 : 1;
  for (int restantes = quantidade < 0 ? -quantidade : quantidade; restantes > 0;) {
    dias += passo;
    if (!FimDeSemana(dias)) --restantes;
  }
  return dias;
}

double ProximoDiaDaSemana(double dias, int v) {
  const int w = DiaDaSemana(dias);
  if (w == v) return dias + 7;
  if (w < v) return dias - w + v;
  return dias + 7 - w + v;
}

double ForaDoFimDeSemana(double dias) {
  switch (DiaDaSemana(dias)) {
    case 7:
      return dias + 2;
    case 1:
      return dias + 1;
    default:
      return dias;
  }
}

}  // namespace vorzo
