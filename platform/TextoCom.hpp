#pragma once
// The wide text of the COM interfaces a vendor's library speaks: a 4-byte length in bytes, the
// UTF-16 characters and a final zero, the pointer aimed at the first character. Texts are made
// and freed on the C allocator, so that a library and the program, each built with this same
// code, free what the other made. Each image counts what it made and freed (the tests compare a
// library's count of texts handed out with the program's count of texts freed).
//
// The counts are process-wide atomics, so texts may be made and freed on any thread; an out
// argument's holder belongs to one thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace vorzo::plataforma {

using TextoCom = char16_t*;

// A new text holding those characters (null when memory runs out, or for more than 2^31 bytes).
TextoCom AlocarTextoCom(std::u16string_view texto);
TextoCom AlocarTextoComUtf8(std::string_view utf8);
// Frees a text made by AlocarTextoCom here or in the other image; null does nothing.
void LiberarTextoCom(TextoCom texto);
// The characters, from the length prefix (0 for null).
std::uint32_t TamanhoTextoCom(const char16_t* texto);
std::u16string_view VistaTextoCom(const char16_t* texto);
// UTF-8 of the text (a lone surrogate becomes U+FFFD); empty for null.
std::string TextoComParaUtf8(const char16_t* texto);
std::u16string Utf8ParaUtf16(std::string_view utf8);

// What this image has made and freed since it was loaded.
std::uint64_t TextosComAlocados();
std::uint64_t TextosComLiberados();

// An out argument of a library: the library fills it, the holder frees it once.
class TTextoComSaida {
 public:
  TTextoComSaida() = default;
  ~TTextoComSaida() { LiberarTextoCom(texto_); }
  TTextoComSaida(const TTextoComSaida&) = delete;
  TTextoComSaida& operator=(const TTextoComSaida&) = delete;
  // The address to hand over; a text already held is freed first.
  TextoCom* Endereco() {
    LiberarTextoCom(texto_);
    texto_ = nullptr;
    return &texto_;
  }
  const char16_t* Texto() const { return texto_; }
  std::string Utf8() const { return TextoComParaUtf8(texto_); }

 private:
  TextoCom texto_ = nullptr;
};

}  // namespace vorzo::plataforma
