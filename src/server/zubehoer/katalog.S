/* The accessory decoder catalogue (zubehoer-decoder.json beside this file; the build names it),
   embedded with its size. */
	.section .rodata.talvor_zubehoer_decoder,"a"

	.balign 16
	.globl talvor_zubehoer_decoder_json
	.type talvor_zubehoer_decoder_json, %object
talvor_zubehoer_decoder_json:
	.incbin TALVOR_ZUBEHOER_DECODER
1:
	.size talvor_zubehoer_decoder_json, 1b - talvor_zubehoer_decoder_json
	.balign 8
	.globl talvor_zubehoer_decoder_json_groesse
	.type talvor_zubehoer_decoder_json_groesse, %object
talvor_zubehoer_decoder_json_groesse:
	.quad 1b - talvor_zubehoer_decoder_json
	.size talvor_zubehoer_decoder_json_groesse, 8

	.section .note.GNU-stack,"",%progbits
