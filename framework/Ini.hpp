#pragma once
// The one reader of the station's INI files (database settings, Ip.ini, Pdv.ini, the server's own).
// Files written on Windows are usually Windows-1252; newer ones UTF-8, with or without a BOM.
// Sections and keys ignore letter case; when a key repeats, the first occurrence wins.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorzo {

class TIniArquivo {
 public:
  // A missing or unreadable file gives an empty reader: every key then takes its default.
  static TIniArquivo Abrir(const std::filesystem::path& arquivo);
  // Reads from text already in memory (decoded the same way as a file's bytes).
  static TIniArquivo DeTexto(std::string_view bytes);

  TIniArquivo(TIniArquivo&&) noexcept;
  TIniArquivo& operator=(TIniArquivo&&) noexcept;
  ~TIniArquivo();

  bool Existe() const { return existe_; }
  // The value trimmed, or the default when the section or key is missing.
  std::string Ler(std::string_view secao, std::string_view chave, std::string_view padrao = "") const;
  bool TemChave(std::string_view secao, std::string_view chave) const;
  bool TemSecao(std::string_view secao) const;
  std::vector<std::string> Chaves(std::string_view secao) const;

 private:
  TIniArquivo();
  struct Dados;
  std::unique_ptr<Dados> dados_;
  bool existe_ = false;
};

// Bytes of an INI file as UTF-8: a UTF-8 BOM is dropped, valid UTF-8 is kept, anything else is
// taken as Windows-1252.
std::string DecodificarTextoIni(std::string_view bytes);

}  // namespace vorzo
