/* The decoder model catalogue (decoder-modelle.json beside this file; the build names it),
   embedded with its size. */
	.section .rodata.talvor_decoder_modelle,"a"

	.balign 16
	.globl talvor_decoder_modelle_json
	.type talvor_decoder_modelle_json, %object
talvor_decoder_modelle_json:
	.incbin TALVOR_DECODER_MODELLE
1:
	.size talvor_decoder_modelle_json, 1b - talvor_decoder_modelle_json
	.balign 8
	.globl talvor_decoder_modelle_json_groesse
	.type talvor_decoder_modelle_json_groesse, %object
talvor_decoder_modelle_json_groesse:
	.quad 1b - talvor_decoder_modelle_json
	.size talvor_decoder_modelle_json_groesse, 8

	.section .note.GNU-stack,"",%progbits
