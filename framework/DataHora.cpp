#include "framework/DataHora.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "framework/Texto.hpp"

namespace vorzo {

namespace {

constexpr int64_t kMsPorDia = 86400000;

// Days between 1970-01-01 and a civil date (proleptic Gregorian), and back (H. Hinnant's method).
constexpr int64_t DiasDesdeEpoca(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void DataCivil(int64_t z, int& ano, int& mes, int& dia) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  dia = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  mes = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  ano = static_cast<int>(yoe + era * 400 + (mes <= 2 ? 1 : 0));
}

// 30/12/1899 counted from 1970-01-01.
// constexpr, so other files' static objects that convert dates never see it unset.
constexpr int64_t kDiaZero = DiasDesdeEpoca(1899, 12, 30);
static_assert(kDiaZero == -25569);


// Day number and milliseconds of the day put together the way the station's programs do: before
// 30/12/1899 the time of day is subtracted from the (negative) day number.
double Compor(int64_t dia, int64_t msDoDia) {
  dia += msDoDia / kMsPorDia;
  msDoDia %= kMsPorDia;
  const double fracao = static_cast<double>(msDoDia) / static_cast<double>(kMsPorDia);
  return dia < 0 ? static_cast<double>(dia) - fracao : static_cast<double>(dia) + fracao;
}

// ---- Parsing ----

class Cursor {
 public:
  explicit Cursor(std::string_view t) : t_(t) {}
  bool Fim() const { return pos_ >= t_.size(); }
  bool Ver(char c) const { return !Fim() && t_[pos_] == c; }
  bool Pular(char c) {
    if (!Ver(c)) return false;
    ++pos_;
    return true;
  }
  // Between `minimo` and `maximo` digits.
  bool Numero(int minimo, int maximo, int& valor) {
    int n = 0;
    valor = 0;
    while (n < maximo && !Fim() && t_[pos_] >= '0' && t_[pos_] <= '9') {
      valor = valor * 10 + (t_[pos_] - '0');
      ++pos_;
      ++n;
    }
    return n >= minimo;
  }
  // Fraction of a second, 1 to 6 digits, rounded to milliseconds.
  bool Fracao(int& ms) {
    int n = 0;
    int64_t v = 0;
    while (n < 6 && !Fim() && t_[pos_] >= '0' && t_[pos_] <= '9') {
      v = v * 10 + (t_[pos_] - '0');
      ++pos_;
      ++n;
    }
    if (n == 0 || (!Fim() && t_[pos_] >= '0' && t_[pos_] <= '9')) return false;
    int64_t escala = 1;
    for (int i = n; i < 6; ++i) escala *= 10;
    const int64_t micro = v * escala;
    ms = static_cast<int>((micro + 500) / 1000);
    return true;
  }
  std::string_view Resto() const { return t_.substr(pos_); }

 private:
  std::string_view t_;
  std::size_t pos_ = 0;
};

bool DataValida(int ano, int mes, int dia) {
  return ano >= 1 && ano <= 9999 && mes >= 1 && mes <= 12 && dia >= 1 && dia <= DiasNoMes(ano, mes);
}

// "h:mm", "h:mm:ss", "h:mm:ss.fff"; milliseconds of the day (86400000 when a fraction rounds up
// past 23:59:59.999: the caller carries it into the next day).
bool LerHora(Cursor& c, int64_t& ms) {
  int h = 0, m = 0, s = 0, f = 0;
  if (!c.Numero(1, 2, h) || !c.Pular(':') || !c.Numero(2, 2, m)) return false;
  if (c.Pular(':')) {
    if (!c.Numero(2, 2, s)) return false;
    if (c.Pular('.') && !c.Fracao(f)) return false;
  }
  if (h > 23 || m > 59 || s > 59) return false;
  ms = ((static_cast<int64_t>(h) * 60 + m) * 60 + s) * 1000 + f;
  return true;
}

// A time-zone suffix of the database's timestamptz text: "+03", "-03", "+05:30", "+0530", "Z".
// The wall time as written is the station's local time, so the offset itself is not applied.
bool FusoValido(std::string_view r) {
  if (r.empty()) return true;
  if (r == "Z") return true;
  if (r[0] != '+' && r[0] != '-') return false;
  Cursor c(r.substr(1));
  int h = 0, m = 0;
  if (!c.Numero(2, 2, h)) return false;
  if (c.Pular(':')) {
    if (!c.Numero(2, 2, m)) return false;
  } else if (!c.Fim() && !c.Numero(2, 2, m)) {
    return false;
  }
  return c.Fim() && h <= 23 && m <= 59;
}

}  // namespace

double CodificarDataHora(const PartesDataHora& p) {
  const int64_t dia = DiasDesdeEpoca(p.ano, p.mes, p.dia) - kDiaZero;
  const int64_t ms =
      ((static_cast<int64_t>(p.hora) * 60 + p.minuto) * 60 + p.segundo) * 1000 + p.milissegundo;
  return Compor(dia, ms);
}

PartesDataHora DecodificarDataHora(double dias) {
  if (!std::isfinite(dias)) dias = 0;
  double inteiro = std::trunc(dias);
  int64_t ms = std::llround(std::fabs(dias - inteiro) * static_cast<double>(kMsPorDia));
  int64_t dia = static_cast<int64_t>(inteiro);
  if (ms >= kMsPorDia) {  // 23:59:59.9996 is the next midnight
    ms -= kMsPorDia;
    dia += 1;
  }
  PartesDataHora p;
  DataCivil(dia + kDiaZero, p.ano, p.mes, p.dia);
  p.milissegundo = static_cast<int>(ms % 1000);
  ms /= 1000;
  p.segundo = static_cast<int>(ms % 60);
  ms /= 60;
  p.minuto = static_cast<int>(ms % 60);
  p.hora = static_cast<int>(ms / 60);
  return p;
}

int64_t MilissegundosDe(double dias) {
  if (!std::isfinite(dias)) return 0;
  return std::llround(dias * static_cast<double>(kMsPorDia));
}

double DiasDe(int64_t milissegundos) {
  return static_cast<double>(milissegundos) / static_cast<double>(kMsPorDia);
}

double AgoraDias() { return DiasDeInstante(Agora()); }

long DeslocamentoUtcAgora() {
  tzset();  // picks up a TZ changed since the last call
  const std::time_t agora = std::chrono::system_clock::to_time_t(Agora());
  std::tm local{};
  localtime_r(&agora, &local);
  return local.tm_gmtoff;
}

std::string TextoDeslocamentoUtcAgora(std::string_view separador) {
  const long deslocamento = DeslocamentoUtcAgora();
  const long absoluto = deslocamento < 0 ? -deslocamento : deslocamento;
  char horas[16], minutos[16];
  std::snprintf(horas, sizeof horas, "%c%02d", deslocamento < 0 ? '-' : '+', static_cast<int>(absoluto / 3600));
  std::snprintf(minutos, sizeof minutos, "%02d", static_cast<int>((absoluto % 3600) / 60));
  return std::string(horas) + std::string(separador) + minutos;
}

double DiasDeInstante(Instante instante) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(instante.time_since_epoch()).count();
  int64_t segundos = ms / 1000;
  int64_t resto = ms % 1000;
  if (resto < 0) {
    resto += 1000;
    segundos -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(segundos);
  std::tm local{};
  localtime_r(&t, &local);
  PartesDataHora p;
  p.ano = local.tm_year + 1900;
  p.mes = local.tm_mon + 1;
  p.dia = local.tm_mday;
  p.hora = local.tm_hour;
  p.minuto = local.tm_min;
  p.segundo = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second stays in its minute
  p.milissegundo = static_cast<int>(resto);
  return CodificarDataHora(p);
}

std::string FormatarDataHoraBr(double dias) {
  const PartesDataHora p = DecodificarDataHora(dias);
  char b[48];
  std::snprintf(b, sizeof b, "%02d/%02d/%04d %02d:%02d:%02d", p.dia, p.mes, p.ano, p.hora, p.minuto,
                p.segundo);
  return b;
}

std::string FormatarDataBr(double dias) {
  const PartesDataHora p = DecodificarDataHora(dias);
  char b[32];
  std::snprintf(b, sizeof b, "%02d/%02d/%04d", p.dia, p.mes, p.ano);
  return b;
}

std::string FormatarHora(double dias) {
  const PartesDataHora p = DecodificarDataHora(dias);
  char b[32];
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", p.hora, p.minuto, p.segundo);
  return b;
}

std::string FormatarDataIso(double dias) {
  const PartesDataHora p = DecodificarDataHora(dias);
  char b[32];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d", p.ano, p.mes, p.dia);
  return b;
}

std::string FormatarDataHoraIso(double dias) {
  const PartesDataHora p = DecodificarDataHora(dias);
  char b[48];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", p.ano, p.mes, p.dia, p.hora, p.minuto,
                p.segundo);
  return b;
}

std::string FormatarDataHoraIso8601(double dias) {
  const PartesDataHora p = DecodificarDataHora(dias);
  char b[64];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", p.ano, p.mes, p.dia, p.hora, p.minuto,
                p.segundo, p.milissegundo);
  return b;
}

// Accepted, after trimming:
//   D/M/YYYY [h:mm[:ss[.f]]]   day and month of one or two digits, a four-digit year (a two-digit
//                              year is refused: its century would be a guess)
//   h:mm[:ss[.f]]              a time of day alone (day 0)
//   YYYY-MM-DD[( |T)hh:mm[:ss[.f]][zone]]
// The fraction of a second takes 1 to 6 digits and is rounded to milliseconds.
std::optional<double> LerDataHora(std::string_view texto) {
  const std::string t = Trim(texto);
  if (t.empty()) return std::nullopt;

  Cursor c(t);
  int a = 0, b = 0;
  const std::string_view inicio(t);
  // Which form: the first separator after the leading digits decides.
  std::size_t i = 0;
  while (i < inicio.size() && inicio[i] >= '0' && inicio[i] <= '9') ++i;
  const char sep = i < inicio.size() ? inicio[i] : '\0';

  int ano = 0, mes = 0, dia = 0;
  int64_t ms = 0;
  if (sep == ':') {
    if (!LerHora(c, ms) || !c.Fim()) return std::nullopt;
    return Compor(0, ms);
  }
  if (sep == '/') {
    if (!c.Numero(1, 2, a) || !c.Pular('/') || !c.Numero(1, 2, b) || !c.Pular('/') ||
        !c.Numero(4, 4, ano)) {
      return std::nullopt;
    }
    dia = a;
    mes = b;
    if (!c.Fim()) {
      if (!c.Pular(' ') || !LerHora(c, ms) || !c.Fim()) return std::nullopt;
    }
  } else if (sep == '-') {
    if (!c.Numero(4, 4, ano) || !c.Pular('-') || !c.Numero(2, 2, mes) || !c.Pular('-') ||
        !c.Numero(2, 2, dia)) {
      return std::nullopt;
    }
    if (!c.Fim()) {
      if (!c.Pular(' ') && !c.Pular('T')) return std::nullopt;
      if (!LerHora(c, ms) || !FusoValido(c.Resto())) return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  if (!DataValida(ano, mes, dia)) return std::nullopt;
  return Compor(DiasDesdeEpoca(ano, mes, dia) - kDiaZero, ms);
}

bool Bissexto(int ano) { return (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0; }

int DiasNoMes(int ano, int mes) {
  static const int dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return mes == 2 && Bissexto(ano) ? 29 : dias[mes - 1];
}

}  // namespace vorzo
